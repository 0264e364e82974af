// CString: a byte string with the class library's editing, search and
// formatting operations.
#include <afx.h>

#include <cstdio>
#include <cstring>

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

char AsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}
char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

const char* OrEmpty(const char* s) {
    return s ? s : "";
}

// One conversion of a format, formatted through the C library with the
// argument read at the width the Windows convention gives it.
class Formatter {
public:
    explicit Formatter(std::string& out) : m_out(out) {}

    void Run(const char* format, va_list args) {
        va_list ap;
        va_copy(ap, args);
        for (const char* p = format; *p;) {
            if (*p != '%') {
                m_out += *p++;
                continue;
            }
            p = Conversion(p + 1, ap);
        }
        va_end(ap);
    }

private:
    // Returns the position after the conversion.
    const char* Conversion(const char* p, va_list& ap) {
        std::string spec = "%";
        while (*p && std::strchr("-+ #0", *p)) spec += *p++;
        if (*p == '*') {
            spec += std::to_string(va_arg(ap, int));
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') spec += *p++;
        }
        if (*p == '.') {
            spec += *p++;
            if (*p == '*') {
                spec += std::to_string(va_arg(ap, int));
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') spec += *p++;
            }
        }
        enum class Size { Int, Short, Char, Wide64, LongDouble } size = Size::Int;
        if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
            size = Size::Wide64;
            p += 3;
        } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
            p += 3;
        } else if (p[0] == 'l' && p[1] == 'l') {
            size = Size::Wide64;
            p += 2;
        } else if (p[0] == 'h' && p[1] == 'h') {
            size = Size::Char;
            p += 2;
        } else if (*p == 'h') {
            size = Size::Short;
            ++p;
        } else if (*p == 'l' || *p == 'w') {
            ++p;  // 32 bits, as long is on Windows
        } else if (*p == 'L') {
            size = Size::LongDouble;
            ++p;
        } else if (*p == 'z' || *p == 't' || *p == 'j' || *p == 'I') {
            size = Size::Wide64;  // pointer-sized on this host
            ++p;
        }
        const char conversion = *p;
        if (!conversion) return p;
        ++p;

        switch (conversion) {
            case 'd':
            case 'i': {
                long long v = size == Size::Wide64 ? va_arg(ap, long long) : va_arg(ap, int);
                if (size == Size::Short) v = short(v);
                if (size == Size::Char) v = static_cast<signed char>(v);
                Emit(spec + "ll" + conversion, v);
                break;
            }
            case 'u':
            case 'x':
            case 'X':
            case 'o': {
                unsigned long long v = size == Size::Wide64 ? va_arg(ap, unsigned long long)
                                                            : va_arg(ap, unsigned int);
                if (size == Size::Short) v = static_cast<unsigned short>(v);
                if (size == Size::Char) v = static_cast<unsigned char>(v);
                Emit(spec + "ll" + conversion, v);
                break;
            }
            case 'c':
            case 'C':
                Emit(spec + 'c', va_arg(ap, int));
                break;
            case 's':
            case 'S': {
                const char* s = va_arg(ap, const char*);
                Emit(spec + 's', s ? s : "(null)");
                break;
            }
            case 'p': {
                // Windows prints a pointer as bare upper-case hex at full width.
                char buf[2 * sizeof(void*) + 1];
                std::snprintf(buf, sizeof buf, "%0*llX", int(2 * sizeof(void*)),
                              static_cast<unsigned long long>(
                                  reinterpret_cast<uintptr_t>(va_arg(ap, void*))));
                m_out += buf;
                break;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                if (size == Size::LongDouble)
                    Emit(spec + 'L' + conversion, va_arg(ap, long double));
                else
                    Emit(spec + conversion, va_arg(ap, double));
                break;
            case 'n':
                // Writing through a format is refused; the argument is skipped.
                (void)va_arg(ap, void*);
                break;
            case '%':
                m_out += '%';
                break;
            default:
                // Unknown conversions print as written.
                m_out += spec;
                m_out += conversion;
                break;
        }
        return p;
    }

    template <typename T>
    void Emit(const std::string& spec, T value) {
        char small[128];
        int n = std::snprintf(small, sizeof small, spec.c_str(), value);
        if (n < 0) return;
        if (size_t(n) < sizeof small) {
            m_out.append(small, size_t(n));
            return;
        }
        std::string big(size_t(n) + 1, '\0');
        std::snprintf(big.data(), big.size(), spec.c_str(), value);
        m_out.append(big.data(), size_t(n));
    }

    std::string& m_out;
};

}  // namespace

CString::CString(LPCSTR psz) {
    if (psz && IS_INTRESOURCE(psz))
        LoadString(UINT(reinterpret_cast<uintptr_t>(psz)));
    else if (psz)
        m_text = psz;
}

CString::CString(LPCSTR pch, int nLength) {
    if (pch && nLength > 0) m_text.assign(pch, size_t(nLength));
}

CString::CString(char ch, int nRepeat) {
    if (nRepeat > 0) m_text.assign(size_t(nRepeat), ch);
}

CString& CString::operator=(LPCSTR psz) {
    m_text = OrEmpty(psz);
    return *this;
}

CString& CString::operator=(char ch) {
    m_text.assign(1, ch);
    return *this;
}

char CString::GetAt(int nIndex) const {
    if (nIndex < 0 || nIndex >= GetLength()) return '\0';
    return m_text[size_t(nIndex)];
}

void CString::SetAt(int nIndex, char ch) {
    if (nIndex >= 0 && nIndex < GetLength()) m_text[size_t(nIndex)] = ch;
}

CString& CString::operator+=(const CString& s) {
    m_text += s.m_text;
    return *this;
}

CString& CString::operator+=(LPCSTR psz) {
    m_text += OrEmpty(psz);
    return *this;
}

CString& CString::operator+=(char ch) {
    m_text += ch;
    return *this;
}

int CString::Compare(LPCSTR psz) const {
    return std::strcmp(m_text.c_str(), OrEmpty(psz));
}

int CString::CompareNoCase(LPCSTR psz) const {
    const unsigned char* a = reinterpret_cast<const unsigned char*>(m_text.c_str());
    const unsigned char* b = reinterpret_cast<const unsigned char*>(OrEmpty(psz));
    for (;; ++a, ++b) {
        int ca = static_cast<unsigned char>(AsciiLower(char(*a)));
        int cb = static_cast<unsigned char>(AsciiLower(char(*b)));
        if (ca != cb || ca == 0) return ca - cb;
    }
}

CString CString::Mid(int nFirst) const {
    return Mid(nFirst, GetLength());
}

CString CString::Mid(int nFirst, int nCount) const {
    if (nFirst < 0) nFirst = 0;
    if (nCount < 0) nCount = 0;
    if (nFirst >= GetLength()) return CString();
    if (nCount > GetLength() - nFirst) nCount = GetLength() - nFirst;
    return CString(m_text.data() + nFirst, nCount);
}

CString CString::Left(int nCount) const {
    return Mid(0, nCount);
}

CString CString::Right(int nCount) const {
    if (nCount < 0) nCount = 0;
    if (nCount > GetLength()) nCount = GetLength();
    return Mid(GetLength() - nCount, nCount);
}

CString CString::SpanIncluding(LPCSTR lpszCharSet) const {
    return Left(int(std::strspn(m_text.c_str(), OrEmpty(lpszCharSet))));
}

CString CString::SpanExcluding(LPCSTR lpszCharSet) const {
    return Left(int(std::strcspn(m_text.c_str(), OrEmpty(lpszCharSet))));
}

CString& CString::MakeUpper() {
    for (char& c : m_text) c = AsciiUpper(c);
    return *this;
}

CString& CString::MakeLower() {
    for (char& c : m_text) c = AsciiLower(c);
    return *this;
}

CString& CString::MakeReverse() {
    m_text.assign(m_text.rbegin(), m_text.rend());
    return *this;
}

int CString::Replace(char chOld, char chNew) {
    int count = 0;
    for (char& c : m_text) {
        if (c == chOld) {
            c = chNew;
            ++count;
        }
    }
    return count;
}

int CString::Replace(LPCSTR lpszOld, LPCSTR lpszNew) {
    const std::string from = OrEmpty(lpszOld);
    const std::string to = OrEmpty(lpszNew);
    if (from.empty()) return 0;
    int count = 0;
    std::string result;
    size_t pos = 0;
    for (size_t hit; (hit = m_text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        result.append(m_text, pos, hit - pos);
        result += to;
        ++count;
    }
    if (count == 0) return 0;
    result.append(m_text, pos, std::string::npos);
    m_text = std::move(result);
    return count;
}

int CString::Remove(char ch) {
    const size_t before = m_text.size();
    std::erase(m_text, ch);
    return int(before - m_text.size());
}

int CString::Insert(int nIndex, char ch) {
    return Insert(nIndex, CString(ch));
}

int CString::Insert(int nIndex, LPCSTR psz) {
    if (nIndex < 0) nIndex = 0;
    if (nIndex > GetLength()) nIndex = GetLength();
    m_text.insert(size_t(nIndex), OrEmpty(psz));
    return GetLength();
}

int CString::Delete(int nIndex, int nCount) {
    if (nIndex < 0) nIndex = 0;
    if (nCount > 0 && nIndex < GetLength()) m_text.erase(size_t(nIndex), size_t(nCount));
    return GetLength();
}

CString& CString::TrimLeft() {
    size_t i = 0;
    while (i < m_text.size() && IsBlank(m_text[i])) ++i;
    m_text.erase(0, i);
    return *this;
}

CString& CString::TrimLeft(char chTarget) {
    size_t i = 0;
    while (i < m_text.size() && m_text[i] == chTarget) ++i;
    m_text.erase(0, i);
    return *this;
}

CString& CString::TrimLeft(LPCSTR lpszTargets) {
    m_text.erase(0, std::strspn(m_text.c_str(), OrEmpty(lpszTargets)));
    return *this;
}

CString& CString::TrimRight() {
    while (!m_text.empty() && IsBlank(m_text.back())) m_text.pop_back();
    return *this;
}

CString& CString::TrimRight(char chTarget) {
    while (!m_text.empty() && m_text.back() == chTarget) m_text.pop_back();
    return *this;
}

CString& CString::TrimRight(LPCSTR lpszTargets) {
    const char* targets = OrEmpty(lpszTargets);
    while (!m_text.empty() && m_text.back() != '\0' && std::strchr(targets, m_text.back()))
        m_text.pop_back();
    return *this;
}

int CString::Find(char ch, int nStart) const {
    if (nStart < 0) nStart = 0;
    if (nStart >= GetLength()) return -1;
    size_t hit = m_text.find(ch, size_t(nStart));
    return hit == std::string::npos ? -1 : int(hit);
}

int CString::Find(LPCSTR lpszSub, int nStart) const {
    if (nStart < 0) nStart = 0;
    if (nStart > GetLength()) return -1;
    size_t hit = m_text.find(OrEmpty(lpszSub), size_t(nStart));
    return hit == std::string::npos ? -1 : int(hit);
}

int CString::ReverseFind(char ch) const {
    size_t hit = m_text.rfind(ch);
    return hit == std::string::npos ? -1 : int(hit);
}

int CString::FindOneOf(LPCSTR lpszCharSet) const {
    const char* set = OrEmpty(lpszCharSet);
    if (!*set) return -1;
    size_t hit = m_text.find_first_of(set);
    return hit == std::string::npos ? -1 : int(hit);
}

void CString::Format(LPCSTR lpszFormat, ...) {
    va_list args;
    va_start(args, lpszFormat);
    FormatV(lpszFormat, args);
    va_end(args);
}

void CString::Format(UINT nFormatID, ...) {
    CString format;
    format.LoadString(nFormatID);
    va_list args;
    va_start(args, nFormatID);
    FormatV(format, args);
    va_end(args);
}

void CString::FormatV(LPCSTR lpszFormat, va_list argList) {
    std::string out;
    Formatter(out).Run(OrEmpty(lpszFormat), argList);
    m_text = std::move(out);
}

void CString::AppendFormat(LPCSTR lpszFormat, ...) {
    va_list args;
    va_start(args, lpszFormat);
    // Into a copy: an argument may point into this string.
    std::string out = m_text;
    Formatter(out).Run(OrEmpty(lpszFormat), args);
    va_end(args);
    m_text = std::move(out);
}

BOOL CString::LoadString(UINT nID) {
    // LoadStringA cuts at the buffer; grow until the whole string fits.
    std::string buffer(256, '\0');
    for (;;) {
        int n = ::LoadStringA(NULL, nID, buffer.data(), int(buffer.size()));
        if (n <= 0) {
            m_text.clear();
            return FALSE;
        }
        if (size_t(n) + 4 < buffer.size()) {
            m_text.assign(buffer.data(), size_t(n));
            return TRUE;
        }
        buffer.assign(buffer.size() * 2, '\0');
    }
}

LPSTR CString::GetBuffer(int nMinBufLength) {
    if (nMinBufLength > GetLength()) m_text.resize(size_t(nMinBufLength), '\0');
    return m_text.data();
}

void CString::ReleaseBuffer(int nNewLength) {
    if (nNewLength < 0)
        m_text.resize(std::strlen(m_text.c_str()));
    else if (size_t(nNewLength) <= m_text.size())
        m_text.resize(size_t(nNewLength));
}

LPSTR CString::GetBufferSetLength(int nNewLength) {
    m_text.resize(size_t(nNewLength < 0 ? 0 : nNewLength), '\0');
    return m_text.data();
}

CString AFXAPI operator+(const CString& a, const CString& b) {
    CString r(a);
    r += b;
    return r;
}

CString AFXAPI operator+(const CString& a, LPCSTR b) {
    CString r(a);
    r += b;
    return r;
}

CString AFXAPI operator+(LPCSTR a, const CString& b) {
    CString r(a);
    r += b;
    return r;
}

CString AFXAPI operator+(const CString& a, char b) {
    CString r(a);
    r += b;
    return r;
}

CString AFXAPI operator+(char a, const CString& b) {
    CString r(a);
    r += b;
    return r;
}
