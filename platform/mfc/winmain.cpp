// The program's entry. Alone in its file so that it is linked only into
// programs that have no main of their own (tests bring their own).
#include <afxwin.h>

int main() {
    return AfxWinMain(::GetModuleHandleA(NULL), NULL, NULL, SW_SHOWNORMAL);
}
