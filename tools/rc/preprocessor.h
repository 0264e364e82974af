// Reads an .rc file and what it includes into one stream of tokens: comments
// removed, #define names expanded, #if/#ifdef sections chosen. Included C
// headers (.h) contribute only their #define and #include lines, as with the
// Windows resource compiler, so declarations in them are skipped.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "model.h"

namespace rc {

enum class TokenKind { Identifier, Number, String, Punct, End };

struct Token {
    TokenKind kind = TokenKind::End;
    std::string text;    // identifier, punctuation, number as written, or the string's value
    int64_t number = 0;  // Number
    Location where;
};

// "'x'", "string \"abc\"", "end of file": a token as an error message names it.
std::string Describe(const Token& token);

// A bound of the preprocessor was passed: never taken for a C construct that
// rc may skip, unlike other errors in headers.
class LimitError : public Error {
public:
    using Error::Error;
};

struct Options {
    std::vector<std::string> includeDirs;        // searched for <...> and then for "..."
    std::map<std::string, std::string> defines;  // -D NAME=value
};

class Preprocessor {
public:
    explicit Preprocessor(Options options);

    // Throws Error.
    std::vector<Token> Run(const std::string& path);
    // The same for text held in memory, named name in errors.
    std::vector<Token> RunText(const std::string& text, const std::string& name);
    // Every file read, the .rc first (for the build's dependency list).
    const std::vector<std::string>& FilesRead() const { return m_filesRead; }
    // Finds a file named by the .rc (an ICON's file): beside the file that
    // names it, then in the include folders. "" when not found.
    std::string FindFile(const std::string& name, const std::string& from) const;
    void NoteFileRead(const std::string& path);

private:
    struct Macro {
        std::vector<Token> body;
        bool functionLike = false;
        bool expanding = false;  // its body is being expanded
    };
    struct Conditional {
        Location where;
        bool active;  // this section's lines are used
        bool taken;   // some section of this #if was taken
        bool parentActive;
        bool sawElse = false;
    };

    void ProcessFile(const std::string& path, bool directivesOnly, int depth, const Location& from);
    void ProcessText(std::string text, const std::string& path, bool directivesOnly, int depth);
    std::vector<Token> Finish(const std::string& path);
    bool Condition(const std::string& rest, const Location& where, bool inHeader);
    void Directive(const std::string& text, const Location& where, bool directivesOnly, int depth,
                   const std::string& file);
    void Include(const std::string& rest, const Location& where, bool directivesOnly, int depth,
                 const std::string& file);
    void Define(const std::string& rest, const Location& where);
    bool EvalCondition(const std::string& rest, const Location& where);
    // Appends token, its macros expanded, to out; depth counts the macros
    // whose bodies are being expanded.
    void Expand(const Token& token, std::vector<Token>& out, int depth, const Location& use);
    bool Active() const { return m_conditionals.empty() || m_conditionals.back().active; }

    Options m_options;
    std::map<std::string, Macro> m_macros;
    std::vector<Conditional> m_conditionals;
    std::set<std::string> m_headersDone;
    std::vector<std::string> m_filesRead;
    bool m_utf8CodePage = false;
    std::string m_textName;  // of text compiled from memory: not a file with a folder
    std::vector<Token> m_out;
    size_t m_expandedBytes = 0;  // of every token Expand gave, against its bound
};

// Tokens of one line. Throws Error on a malformed token.
std::vector<Token> Tokenize(const std::string& line, const Location& where);

// Integer expressions over tokens: the C operators, parentheses, and names
// that the caller resolves. Stops before a ',' or any token that cannot
// continue the expression.
class Expression {
public:
    Expression(const std::vector<Token>& tokens, size_t& pos) : m_tokens(tokens), m_pos(pos) {}
    // what: for the error message ("the control id", ...).
    int64_t Parse(const std::string& what, bool allowOr = true);
    // A factor without binary '|' (used by style lists).
    int64_t ParseTerm(const std::string& what) { return Binary(1, what, false); }

private:
    int64_t Binary(int level, const std::string& what, bool allowOr);
    int64_t Unary(const std::string& what);
    const Token& Peek() const { return m_tokens[m_pos]; }

    static constexpr int kMaxDepth = 200;  // of parentheses and unary operators
    const std::vector<Token>& m_tokens;
    size_t& m_pos;
    int m_depth = 0;
};

}  // namespace rc
