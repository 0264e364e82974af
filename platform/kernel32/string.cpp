// kernel32 strings: wsprintfA/wvsprintfA and the lstr* family.
//
// wsprintfA is the small formatter of user32/kernel32, not the C library's:
// no floating point, no '*' width, no '+' or ' ' flags, an output limit of
// 1024 bytes, "(null)" for a NULL string and 'l' meaning 32 bits.
#include <windows.h>

#include <cstring>

namespace {

// The output buffer of wvsprintfA receives at most this many bytes, the
// terminating zero included.
constexpr size_t kMaxOutput = 1024;

// Collects the formatted text in the caller's buffer, which it does not own. m_length stays at or
// below kMaxOutput - 1, so Finish has room for the zero; characters past that are dropped without
// an error and are not counted in the result.
class Output {
  public:
    explicit Output(char* buffer) : m_buffer(buffer) {}

    void Put(char c) {
        if (m_length < kMaxOutput - 1) m_buffer[m_length++] = c;
    }
    void Put(const char* s, size_t n) {
        for (size_t i = 0; i < n; ++i) Put(s[i]);
    }
    // A count of zero or less writes nothing.
    void Repeat(char c, int n) {
        for (int i = 0; i < n; ++i) Put(c);
    }
    int Finish() {
        m_buffer[m_length] = '\0';
        return int(m_length);
    }

  private:
    char* m_buffer;
    size_t m_length = 0;
};

// Made afresh for each conversion, so no flag carries over to the next.
struct Spec {
    bool left = false;
    bool zero = false;
    bool prefix = false;
    int width = 0;
    int precision = -1;  // -1: none given
    char size = 0;       // 0, 'h' or 'l'
};

// Moves the caller's pointer past the digits. With no digits the result is 0, so "%.s" has
// precision 0 and prints nothing.
int ReadNumber(const char*& p) {
    int n = 0;
    while (*p >= '0' && *p <= '9') {
        if (n < 100000) n = n * 10 + (*p - '0');  // wider than any output can be
        ++p;
    }
    return n;
}

// One field: lead (sign and 0x prefix), then zeros, then body, padded to the width.
void EmitField(Output& out, const Spec& spec, const char* lead, size_t leadLength,
               int precisionZeros, const char* body, size_t bodyLength) {
    int length = int(leadLength + bodyLength) + precisionZeros;
    int pad = spec.width > length ? spec.width - length : 0;
    // The minus flag is tested first and so beats the zero flag.
    if (spec.left) {
        out.Put(lead, leadLength);
        out.Repeat('0', precisionZeros);
        out.Put(body, bodyLength);
        out.Repeat(' ', pad);
    } else if (spec.zero) {
        out.Put(lead, leadLength);
        // The padding goes between lead and digits, so that sign and prefix stay in front: "%#06x"
        // of 255 has lead "0x", body "ff" and a pad of 2, giving "0x00ff".
        out.Repeat('0', pad + precisionZeros);
        out.Put(body, bodyLength);
    } else {
        out.Repeat(' ', pad);
        out.Put(lead, leadLength);
        out.Repeat('0', precisionZeros);
        out.Put(body, bodyLength);
    }
}

// Takes the sign apart from the magnitude. "%8.3d" of -5 has one digit, two precision zeros and
// the lead "-", four characters in all, so EmitField puts four blanks before "-005".
void EmitNumber(Output& out, const Spec& spec, char conversion, uint32_t magnitude, bool negative) {
    char digits[16];
    size_t count = 0;
    const bool hex = conversion == 'x' || conversion == 'X';
    const char* alphabet = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    const uint32_t base = hex ? 16 : 10;
    // The test comes last so that 0 still yields one digit. Digits come out lowest first and are
    // reversed into body; 32 bits need at most 10 of them.
    do {
        digits[count++] = alphabet[magnitude % base];
        magnitude /= base;
    } while (magnitude != 0);
    char body[16];
    for (size_t i = 0; i < count; ++i) body[i] = digits[count - 1 - i];

    char lead[3];
    size_t leadLength = 0;
    if (negative) lead[leadLength++] = '-';
    if (hex && spec.prefix) {
        lead[leadLength++] = '0';
        // The prefix takes the case of the conversion: "0x" or "0X".
        lead[leadLength++] = conversion;
    }
    int precisionZeros = spec.precision > int(count) ? spec.precision - int(count) : 0;
    EmitField(out, spec, lead, leadLength, precisionZeros, body, count);
}

}  // namespace

// Returns the number of characters written without the zero. A null lpOut gives 0; a null lpFmt
// gives an empty string.
int WINAPI wvsprintfA(LPSTR lpOut, LPCSTR lpFmt, va_list args) {
    if (!lpOut) return 0;
    Output out(lpOut);
    if (!lpFmt) return out.Finish();

    for (const char* p = lpFmt; *p; ++p) {
        if (*p != '%') {
            out.Put(*p);
            continue;
        }
        ++p;
        Spec spec;
        // Flags may come in any order and repeat. A leading 0 is taken here, so it is not read as
        // part of the width.
        for (;; ++p) {
            if (*p == '-')
                spec.left = true;
            else if (*p == '0')
                spec.zero = true;
            else if (*p == '#')
                spec.prefix = true;
            else
                break;
        }
        spec.width = ReadNumber(p);
        if (*p == '.') {
            ++p;
            spec.precision = ReadNumber(p);
        }
        // Only 'h' changes a value below; 'l' is stepped over, as numbers are read as 32 bits
        // either way.
        if (*p == 'l' || *p == 'h') spec.size = *p++;
        const char conversion = *p;
        // A format that ends inside a field must stop here: the loop's ++p would step past the
        // terminating zero.
        if (conversion == '\0') break;

        switch (conversion) {
            case 'c': {
                // A char passed through "..." arrives as an int.
                char c = char(va_arg(args, int));
                EmitField(out, spec, nullptr, 0, 0, &c, 1);
                break;
            }
            case 's': {
                const char* s = va_arg(args, const char*);
                if (!s) s = "(null)";
                // With a precision, strnlen reads no further than that many bytes, so the string
                // then needs no terminating zero within them.
                size_t n = spec.precision >= 0 ? strnlen(s, size_t(spec.precision)) : strlen(s);
                EmitField(out, spec, nullptr, 0, 0, s, n);
                break;
            }
            case 'd':
            case 'i': {
                int32_t v = va_arg(args, int32_t);
                // Keeps the low 16 bits with their sign: 40000 under "%hd" prints as -25536.
                if (spec.size == 'h') v = int16_t(v);
                // Negating as unsigned avoids overflow for the lowest value, whose magnitude
                // 2147483648 does not fit an int32_t.
                uint32_t magnitude = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
                EmitNumber(out, spec, conversion, magnitude, v < 0);
                break;
            }
            case 'u':
            case 'x':
            case 'X': {
                uint32_t v = va_arg(args, uint32_t);
                if (spec.size == 'h') v = uint16_t(v);
                EmitNumber(out, spec, conversion, v, false);
                break;
            }
            // "%%" comes out as "%" this way. No argument is consumed, and width and flags are
            // ignored.
            default:
                // Not a conversion wsprintfA knows: the character stands for itself.
                out.Put(conversion);
                break;
        }
    }
    return out.Finish();
}

int wsprintfA(LPSTR lpOut, LPCSTR lpFmt, ...) {
    va_list args;
    va_start(args, lpFmt);
    int n = wvsprintfA(lpOut, lpFmt, args);
    va_end(args);
    return n;
}

int WINAPI lstrlenA(LPCSTR lpString) {
    return lpString ? int(strlen(lpString)) : 0;
}

// If either pointer is null nothing is copied.
LPSTR WINAPI lstrcpyA(LPSTR lpString1, LPCSTR lpString2) {
    if (!lpString1 || !lpString2) return nullptr;
    return strcpy(lpString1, lpString2);
}

LPSTR WINAPI lstrcpynA(LPSTR lpString1, LPCSTR lpString2, int iMaxLength) {
    if (!lpString1 || !lpString2) return nullptr;
    // There is no room even for the zero, so the buffer is left untouched.
    if (iMaxLength <= 0) return lpString1;
    // iMaxLength counts the terminating zero, which is always written.
    int i = 0;
    // With a limit of 4, "abcdef" becomes "abc"; with 1 only the zero is written.
    for (; i < iMaxLength - 1 && lpString2[i]; ++i) lpString1[i] = lpString2[i];
    lpString1[i] = '\0';
    return lpString1;
}

LPSTR WINAPI lstrcatA(LPSTR lpString1, LPCSTR lpString2) {
    if (!lpString1 || !lpString2) return nullptr;
    return strcat(lpString1, lpString2);
}

namespace {

// Only A to Z are folded; bytes from 0x80 up keep their value in any code page.
unsigned char FoldAscii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

int Compare(LPCSTR a, LPCSTR b, bool foldCase) {
    // A NULL string sorts before every other string, as on Windows.
    if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
    for (;; ++a, ++b) {
        // Compared as unsigned, so that bytes from 0x80 up sort after ASCII.
        unsigned char ca = static_cast<unsigned char>(*a);
        unsigned char cb = static_cast<unsigned char>(*b);
        if (foldCase) {
            ca = FoldAscii(ca);
            cb = FoldAscii(cb);
        }
        // Also settles strings of unequal length: "ab" against "abc" compares 0 with 'c' and gives
        // -1. A zero on the next line therefore means both have ended.
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
}

}  // namespace

int WINAPI lstrcmpA(LPCSTR lpString1, LPCSTR lpString2) {
    return Compare(lpString1, lpString2, false);
}

int WINAPI lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2) {
    return Compare(lpString1, lpString2, true);
}
