#include "preprocessor.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace rc {
namespace fs = std::filesystem;

namespace {

constexpr int kMaxIncludeDepth = 32;
// Bounds on macro expansion, far above what any real .rc needs: names that
// expand to names (a long chain would exhaust the stack), and what the whole
// file expands to (each level of a macro that uses the one before twice
// doubles it, so a few hundred bytes of defines can ask for terabytes).
constexpr int kMaxExpansionDepth = 64;
constexpr size_t kMaxExpandedBytes = size_t(16) << 20;

bool IsIdentStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool IsIdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The line of the first byte that is not UTF-8, or 0 when all of it is.
int FirstInvalidUtf8Line(const std::string& text) {
    int line = 1;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') ++line;
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t extra = 0;
        if (c >= 0xC2 && c <= 0xDF)
            extra = 1;
        else if ((c & 0xF0) == 0xE0)
            extra = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            extra = 3;
        else
            return line;
        if (i + extra >= n) return line;
        for (size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return line;
        i += extra + 1;
    }
    return 0;
}

// rc computes in 32 bits; values are kept as signed 32-bit numbers.
int64_t Wrap(int64_t value) {
    value &= 0xFFFFFFFFll;
    return (value & 0x80000000ll) ? value - 0x100000000ll : value;
}

// Replaces comments by blanks (keeping line breaks), outside string and
// character literals. A /* comment left open would hide the rest of the file.
std::string StripComments(const std::string& text, const std::string& path) {
    std::string out;
    out.reserve(text.size());
    enum { Code, String, Char, Line, Block } state = Code;
    int line = 1, blockStart = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (c == '\n') ++line;
        switch (state) {
            case Code:
                if (c == '/' && next == '/') {
                    state = Line;
                    out += "  ";
                    ++i;
                } else if (c == '/' && next == '*') {
                    state = Block;
                    blockStart = line;
                    out += "  ";
                    ++i;
                } else {
                    if (c == '"') state = String;
                    if (c == '\'') state = Char;
                    out += c;
                }
                break;
            case String:
            case Char:
                out += c;
                if (c == '\n') {
                    state = Code;
                } else if (c == '\\' && next != '\n' && next != '\0') {
                    out += next;
                    ++i;
                } else if (state == String && c == '"' && next == '"') {
                    out += next;  // "" is a quote inside the string
                    ++i;
                } else if ((state == String && c == '"') || (state == Char && c == '\'')) {
                    state = Code;
                }
                break;
            case Line:
                if (c == '\n') {
                    state = Code;
                    out += c;
                } else {
                    out += ' ';
                }
                break;
            case Block:
                if (c == '*' && next == '/') {
                    state = Code;
                    out += "  ";
                    ++i;
                } else {
                    out += c == '\n' ? '\n' : ' ';
                }
                break;
        }
    }
    if (state == Block) {
        throw Error(Location{path, blockStart},
                    "expected */ to close the comment before the end of the file");
    }
    return out;
}

struct LogicalLine {
    std::string text;
    int line;
};

// Lines with their backslash-newline continuations joined.
std::vector<LogicalLine> SplitLines(const std::string& text) {
    std::vector<LogicalLine> lines;
    int line = 1;
    std::string current;
    int start = 1;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n') {
            if (!current.empty() && current.back() == '\r') current.pop_back();
            if (!current.empty() && current.back() == '\\' && i < text.size()) {
                current.pop_back();
            } else {
                lines.push_back({current, start});
                current.clear();
                start = line + 1;
            }
            ++line;
        } else {
            current += text[i];
        }
    }
    return lines;
}

std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

bool IsHeaderName(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".h" || ext == ".hh" || ext == ".hpp" || ext == ".c";
}

int64_t ParseNumber(const std::string& text, const Location& where) {
    size_t i = 0;
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
    }
    uint64_t value = 0;
    size_t digits = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        if (d < 0) break;
        value = value * uint64_t(base) + uint64_t(d);
        if (value > 0xFFFFFFFFull)
            throw Error(where, "number " + text + " does not fit in 32 bits");
        ++digits;
    }
    for (; i < text.size(); ++i) {
        char c = char(std::toupper(static_cast<unsigned char>(text[i])));
        if (c != 'L' && c != 'U') {
            throw Error(where, "expected a number, found '" + text + "'");
        }
    }
    if (digits == 0) throw Error(where, "expected a number, found '" + text + "'");
    return int64_t(value);
}

}  // namespace

std::string Describe(const Token& token) {
    switch (token.kind) {
        case TokenKind::Identifier:
            return "'" + token.text + "'";
        case TokenKind::Number:
            return "number " + token.text;
        case TokenKind::String: {
            std::string shown =
                token.text.size() > 30 ? token.text.substr(0, 30) + "..." : token.text;
            return "string \"" + shown + "\"";
        }
        case TokenKind::Punct:
            return "'" + token.text + "'";
        case TokenKind::End:
            return "end of file";
    }
    return "?";
}

std::vector<Token> Tokenize(const std::string& line, const Location& where) {
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
            continue;
        }
        Token t;
        t.where = where;
        if ((c == 'L' || c == 'l') && i + 1 < line.size() && line[i + 1] == '"') {
            throw Error(where,
                        "expected a narrow \"...\" string; wide L\"...\" strings are not "
                        "portable (the text is UTF-8 under #pragma code_page(65001))");
        }
        if (IsIdentStart(c)) {
            size_t j = i;
            while (j < line.size() && IsIdentChar(line[j])) ++j;
            t.kind = TokenKind::Identifier;
            t.text = line.substr(i, j - i);
            i = j;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            size_t j = i;
            while (j < line.size() && IsIdentChar(line[j])) ++j;
            t.kind = TokenKind::Number;
            t.text = line.substr(i, j - i);
            t.number = ParseNumber(t.text, where);
            i = j;
        } else if (c == '"') {
            t.kind = TokenKind::String;
            size_t j = i + 1;
            bool closed = false;
            while (j < line.size()) {
                char d = line[j];
                if (d == '"') {
                    if (j + 1 < line.size() && line[j + 1] == '"') {
                        t.text += '"';
                        j += 2;
                        continue;
                    }
                    closed = true;
                    ++j;
                    break;
                }
                if (d == '\\') {
                    if (j + 1 >= line.size()) break;
                    char e = line[j + 1];
                    switch (e) {
                        case 'n':
                            t.text += '\n';
                            break;
                        case 't':
                            t.text += '\t';
                            break;
                        case 'r':
                            t.text += '\r';
                            break;
                        case '0':
                            t.text += '\0';
                            break;
                        case '\\':
                            t.text += '\\';
                            break;
                        case '"':
                            t.text += '"';
                            break;
                        default:
                            throw Error(
                                where, std::string("expected an escape \\n, \\t, \\r, \\0, \\\\ or "
                                                   "\\\" in a string (others differ between "
                                                   "resource compilers), found \\") +
                                           e);
                    }
                    j += 2;
                    continue;
                }
                t.text += d;
                ++j;
            }
            if (!closed)
                throw Error(where, "expected '\"' to close the string before the end of the line");
            i = j;
        } else {
            static const char* const kTwo[] = {"&&", "||", "==", "!=", "<=", ">=", "<<", ">>"};
            t.kind = TokenKind::Punct;
            for (const char* two : kTwo)
                if (line.compare(i, 2, two) == 0) t.text = two;
            if (t.text.empty()) {
                if (std::string(",|&+-*/%~!()<>{}^=").find(c) == std::string::npos) {
                    std::string shown = static_cast<unsigned char>(c) >= 0x80
                                            ? "a non-ASCII character"
                                            : std::string("'") + c + "'";
                    throw Error(where, "unexpected " + shown + " outside a string");
                }
                t.text = std::string(1, c);
            }
            i += t.text.size();
        }
        tokens.push_back(std::move(t));
    }
    return tokens;
}

Preprocessor::Preprocessor(Options options) : m_options(std::move(options)) {
    auto define = [&](const std::string& name, const std::string& value) {
        Macro macro;
        macro.body = Tokenize(value, Location{"<command line>", 0});
        m_macros[name] = macro;
    };
    // As the Windows and MinGW resource compilers predefine them: sections
    // under #ifdef _WIN32 (LANGUAGE lines, often) count in both builds.
    define("RC_INVOKED", "1");
    define("_WIN32", "1");
    for (const auto& [name, value] : m_options.defines) define(name, value);
}

void Preprocessor::NoteFileRead(const std::string& path) {
    for (const std::string& p : m_filesRead)
        if (p == path) return;
    m_filesRead.push_back(path);
}

std::string Preprocessor::FindFile(const std::string& name, const std::string& from) const {
    fs::path wanted(name);
    std::error_code ec;
    if (wanted.is_absolute()) return fs::is_regular_file(wanted, ec) ? name : "";
    std::vector<fs::path> dirs;
    if (!from.empty() && from != m_textName) dirs.push_back(fs::path(from).parent_path());
    for (const std::string& d : m_options.includeDirs) dirs.push_back(d);
    for (const fs::path& dir : dirs) {
        fs::path candidate = dir.empty() ? wanted : dir / wanted;
        if (fs::is_regular_file(candidate, ec)) return candidate.lexically_normal().string();
    }
    return "";
}

std::vector<Token> Preprocessor::Run(const std::string& path) {
    m_out.clear();
    ProcessFile(path, false, 0, Location{path, 0});
    return Finish(path);
}

std::vector<Token> Preprocessor::RunText(const std::string& text, const std::string& name) {
    m_out.clear();
    m_textName = name;
    ProcessText(text, name, false, 0);
    return Finish(name);
}

std::vector<Token> Preprocessor::Finish(const std::string& path) {
    if (!m_conditionals.empty()) {
        throw Error(m_conditionals.back().where,
                    "expected #endif for this conditional before the end of the file");
    }
    Token end;
    end.kind = TokenKind::End;
    end.where = m_out.empty() ? Location{path, 1} : m_out.back().where;
    m_out.push_back(end);
    return std::move(m_out);
}

void Preprocessor::ProcessFile(const std::string& path, bool directivesOnly, int depth,
                               const Location& from) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error(from, "cannot read " + path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    NoteFileRead(path);
    ProcessText(buffer.str(), path, directivesOnly, depth);
}

void Preprocessor::ProcessText(std::string text, const std::string& path, bool directivesOnly,
                               int depth) {
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);  // a byte-order mark
    if (int bad = FirstInvalidUtf8Line(text)) {
        throw Error(Location{path, bad},
                    "expected UTF-8 text (this line holds a byte sequence "
                    "that is not UTF-8)");
    }
    size_t conditionalsAtStart = m_conditionals.size();
    for (const LogicalLine& l : SplitLines(StripComments(text, path))) {
        Location where{path, l.line};
        std::string line = Trim(l.text);
        if (line.empty()) continue;
        if (line[0] == '#') {
            Directive(Trim(line.substr(1)), where, directivesOnly, depth, path);
            continue;
        }
        if (directivesOnly || !Active()) continue;
        for (Token& token : Tokenize(line, where)) {
            size_t first = m_out.size();
            Expand(token, m_out, 0, where);
            for (size_t i = first; i < m_out.size() && !m_utf8CodePage; ++i) {
                if (m_out[i].kind != TokenKind::String) continue;
                for (unsigned char c : m_out[i].text) {
                    if (c >= 0x80) {
                        throw Error(where,
                                    "expected #pragma code_page(65001) before the first "
                                    "non-ASCII text");
                    }
                }
            }
        }
    }
    if (m_conditionals.size() > conditionalsAtStart) {
        throw Error(m_conditionals.back().where,
                    "expected #endif for this conditional before the end of the file");
    }
}

void Preprocessor::Expand(const Token& token, std::vector<Token>& out, int depth,
                          const Location& use) {
    auto it = token.kind == TokenKind::Identifier ? m_macros.find(token.text) : m_macros.end();
    // A name inside its own expansion stays as written, as in C.
    if (it == m_macros.end() || it->second.expanding) {
        m_expandedBytes += sizeof(Token) + token.text.size();
        if (m_expandedBytes > kMaxExpandedBytes) {
            throw LimitError(use, "expected at most " + std::to_string(kMaxExpandedBytes >> 20) +
                                      " MiB of tokens after macro expansion (a macro that "
                                      "uses another several times, level after level?)");
        }
        out.push_back(token);
        out.back().where = use;
        return;
    }
    Macro& macro = it->second;
    if (macro.functionLike) {
        throw Error(use, "expected a value, found the function-like macro '" + token.text +
                             "', which this resource compiler does not expand");
    }
    if (depth >= kMaxExpansionDepth) {
        throw LimitError(use, "expected macros nested at most " +
                                  std::to_string(kMaxExpansionDepth) + " deep, found '" +
                                  token.text + "' deeper");
    }
    macro.expanding = true;
    struct Leave {
        bool& expanding;
        ~Leave() { expanding = false; }
    } leave{macro.expanding};
    for (const Token& t : macro.body) Expand(t, out, depth + 1, use);
}

void Preprocessor::Directive(const std::string& text, const Location& where, bool directivesOnly,
                             int depth, const std::string& file) {
    size_t nameEnd = 0;
    while (nameEnd < text.size() && IsIdentChar(text[nameEnd])) ++nameEnd;
    std::string name = text.substr(0, nameEnd);
    std::string rest = Trim(text.substr(nameEnd));

    if (name == "if" || name == "ifdef" || name == "ifndef") {
        bool parent = Active();
        bool value = false;
        if (parent) {
            if (name == "if") {
                value = Condition(rest, where, directivesOnly);
            } else {
                std::vector<Token> t = Tokenize(rest, where);
                if (t.size() != 1 || t[0].kind != TokenKind::Identifier)
                    throw Error(where, "expected one name after #" + name);
                value = m_macros.count(t[0].text) != 0;
                if (name == "ifndef") value = !value;
            }
        }
        m_conditionals.push_back({where, parent && value, parent && value, parent});
        return;
    }
    if (name == "elif" || name == "else" || name == "endif") {
        if (m_conditionals.empty()) throw Error(where, "expected #if before #" + name);
        Conditional& c = m_conditionals.back();
        if (name == "endif") {
            m_conditionals.pop_back();
            return;
        }
        if (c.sawElse) throw Error(where, "expected #endif after #else, found #" + name);
        if (name == "else") {
            c.sawElse = true;
            c.active = c.parentActive && !c.taken;
        } else {
            c.active = c.parentActive && !c.taken && Condition(rest, where, directivesOnly);
        }
        c.taken = c.taken || c.active;
        return;
    }
    if (!Active()) return;

    if (name == "include") {
        Include(rest, where, directivesOnly, depth, file);
    } else if (name == "define") {
        Define(rest, where);
    } else if (name == "undef") {
        m_macros.erase(Trim(rest));
    } else if (name == "pragma") {
        std::vector<Token> t = Tokenize(rest, where);
        if (!t.empty() && t[0].text == "code_page") {
            if (t.size() != 4 || t[1].text != "(" || t[2].kind != TokenKind::Number ||
                t[3].text != ")" || t[2].number != 65001) {
                throw Error(where,
                            "expected #pragma code_page(65001): the text of this file is UTF-8");
            }
            m_utf8CodePage = true;
        }
        // Other pragmas (once, ...) need nothing here.
    } else if (name == "error") {
        throw Error(where, "#error " + rest);
    } else if (directivesOnly || name == "line" || name == "warning") {
        // A header's other directives hold nothing for resources.
    } else {
        throw Error(where,
                    "expected a preprocessor directive (#include, #define, #if, #pragma, ...), "
                    "found #" +
                        name);
    }
}

void Preprocessor::Include(const std::string& rest, const Location& where, bool directivesOnly,
                           int depth, const std::string& file) {
    if (rest.size() < 2 || !((rest[0] == '"' && rest.find('"', 1) != std::string::npos) ||
                             (rest[0] == '<' && rest.find('>', 1) != std::string::npos))) {
        throw Error(where, "expected \"file\" or <file> after #include");
    }
    bool angle = rest[0] == '<';
    std::string name = rest.substr(1, rest.find(angle ? '>' : '"', 1) - 1);
    std::string found;
    if (angle) {
        found = FindFile(name, "");
    } else {
        found = FindFile(name, file);
    }
    if (found.empty()) {
        // A C library header that a Win32 header pulls in: no resource constants there.
        if (angle && directivesOnly) return;
        throw Error(where, "cannot find the included file " + name);
    }
    if (depth + 1 > kMaxIncludeDepth) throw Error(where, "expected less nested #include (loop?)");
    bool header = directivesOnly || IsHeaderName(found);
    if (header) {
        std::string key = fs::weakly_canonical(found).string();
        if (m_headersDone.count(key)) return;
        m_headersDone.insert(key);
    }
    ProcessFile(found, header, depth + 1, where);
}

void Preprocessor::Define(const std::string& rest, const Location& where) {
    size_t end = 0;
    while (end < rest.size() && IsIdentChar(rest[end])) ++end;
    if (end == 0 || !IsIdentStart(rest[0])) throw Error(where, "expected a name after #define");
    Macro macro;
    std::string name = rest.substr(0, end);
    std::string body = rest.substr(end);
    if (!body.empty() && body[0] == '(') {
        macro.functionLike = true;  // kept only to refuse its use
    } else {
        try {
            macro.body = Tokenize(body, where);
        } catch (const Error&) {
            // A definition rc cannot read (a C expression with characters it
            // does not know) only matters if it is used.
            macro.functionLike = true;
        }
    }
    m_macros[name] = std::move(macro);
}

bool Preprocessor::Condition(const std::string& rest, const Location& where, bool inHeader) {
    if (!inHeader) return EvalCondition(rest, where);
    // A header's condition written for a C compiler (__has_include, casts,
    // ...) that rc cannot evaluate: that section holds nothing for rc.
    try {
        return EvalCondition(rest, where);
    } catch (const LimitError&) {
        throw;
    } catch (const Error&) {
        return false;
    }
}

bool Preprocessor::EvalCondition(const std::string& rest, const Location& where) {
    std::vector<Token> raw = Tokenize(rest, where);
    std::vector<Token> tokens;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i].kind == TokenKind::Identifier && raw[i].text == "defined") {
            std::string name;
            if (i + 1 < raw.size() && raw[i + 1].kind == TokenKind::Identifier) {
                name = raw[++i].text;
            } else if (i + 3 < raw.size() && raw[i + 1].text == "(" &&
                       raw[i + 2].kind == TokenKind::Identifier && raw[i + 3].text == ")") {
                name = raw[i + 2].text;
                i += 3;
            } else {
                throw Error(where, "expected a name after 'defined'");
            }
            Token t;
            t.kind = TokenKind::Number;
            t.number = m_macros.count(name) ? 1 : 0;
            t.text = std::to_string(t.number);
            t.where = where;
            tokens.push_back(t);
            continue;
        }
        std::vector<Token> expanded;
        try {
            Expand(raw[i], expanded, 0, where);
        } catch (const LimitError&) {
            throw;
        } catch (const Error&) {
            expanded = {raw[i]};
        }
        for (Token& t : expanded) {
            if (t.kind == TokenKind::Identifier) {  // an undefined name counts as 0
                t.kind = TokenKind::Number;
                t.number = 0;
                t.text = "0";
            }
            tokens.push_back(t);
        }
    }
    if (tokens.empty()) throw Error(where, "expected an expression after #if");
    Token end;
    end.kind = TokenKind::End;
    end.where = where;
    tokens.push_back(end);
    size_t pos = 0;
    int64_t value = Expression(tokens, pos).Parse("a condition");
    if (tokens[pos].kind != TokenKind::End)
        throw Error(where, "expected the end of the #if condition, found " + Describe(tokens[pos]));
    return value != 0;
}

int64_t Expression::Parse(const std::string& what, bool allowOr) {
    return Binary(1, what, allowOr);
}

int64_t Expression::Binary(int level, const std::string& what, bool allowOr) {
    static const std::vector<std::vector<std::string>> kLevels = {{"||"},
                                                                  {"&&"},
                                                                  {"|"},
                                                                  {"^"},
                                                                  {"&"},
                                                                  {"==", "!="},
                                                                  {"<", ">", "<=", ">="},
                                                                  {"<<", ">>"},
                                                                  {"+", "-"},
                                                                  {"*", "/", "%"}};
    if (level > int(kLevels.size())) return Unary(what);
    int64_t left = Binary(level + 1, what, allowOr);
    for (;;) {
        const Token& t = Peek();
        if (t.kind != TokenKind::Punct) return left;
        const auto& ops = kLevels[size_t(level - 1)];
        bool match = false;
        for (const std::string& op : ops) match = match || t.text == op;
        if (!match || (!allowOr && t.text == "|")) return left;
        std::string op = t.text;
        Location where = t.where;
        ++m_pos;
        int64_t right = Binary(level + 1, what, allowOr);
        if ((op == "/" || op == "%") && right == 0)
            throw Error(where, "division by zero in " + what);
        if (op == "||")
            left = left || right;
        else if (op == "&&")
            left = left && right;
        else if (op == "|")
            left = left | right;
        else if (op == "^")
            left = left ^ right;
        else if (op == "&")
            left = left & right;
        else if (op == "==")
            left = left == right;
        else if (op == "!=")
            left = left != right;
        else if (op == "<")
            left = left < right;
        else if (op == ">")
            left = left > right;
        else if (op == "<=")
            left = left <= right;
        else if (op == ">=")
            left = left >= right;
        else if (op == "<<")
            left = int64_t(uint64_t(left) << (right & 31));
        else if (op == ">>")
            left = left >> (right & 31);
        else if (op == "+")
            left = left + right;
        else if (op == "-")
            left = left - right;
        else if (op == "*")
            left = left * right;
        else if (op == "/")
            left = left / right;
        else if (op == "%")
            left = left % right;
        left = Wrap(left);
    }
}

int64_t Expression::Unary(const std::string& what) {
    const Token& t = Peek();
    if (++m_depth > kMaxDepth)
        throw Error(t.where, "expected a less deeply nested expression in " + what);
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{m_depth};
    if (t.kind == TokenKind::Number) {
        ++m_pos;
        return Wrap(t.number);
    }
    if (t.kind == TokenKind::Punct) {
        if (t.text == "(") {
            ++m_pos;
            int64_t value = Parse(what, true);
            if (Peek().text != ")" || Peek().kind != TokenKind::Punct)
                throw Error(Peek().where,
                            "expected ')' in " + what + ", found " + Describe(Peek()));
            ++m_pos;
            return value;
        }
        if (t.text == "-" || t.text == "~" || t.text == "!" || t.text == "+") {
            std::string op = t.text;
            ++m_pos;
            int64_t v = Unary(what);
            int64_t r = op == "-" ? -v : op == "~" ? ~v : op == "!" ? int64_t(!v) : v;
            return Wrap(r);
        }
    }
    if (t.kind == TokenKind::Identifier) {
        throw Error(t.where,
                    "expected " + what + ", found '" + t.text + "', which is not a defined name");
    }
    throw Error(t.where, "expected " + what + ", found " + Describe(t));
}

}  // namespace rc
