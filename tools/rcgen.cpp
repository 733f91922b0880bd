// rcgen: turns the program's resource script into C++ for the Linux build.
//
// It understands the part of the resource-script language that Tempix uses:
// LANGUAGE, ICON, DIALOG/DIALOGEX with STYLE, EXSTYLE, CAPTION and FONT,
// and generic CONTROL statements. Preprocessor lines are skipped; symbolic
// names and style expressions are copied into the generated code, where the
// compiler resolves them against win32.h and the resource header.
//
// Usage: rcgen SCRIPT OUTPUT.cpp HEADER...
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Token {
    enum Kind { Ident, Number, String, Punct, End } kind;
    std::string text;
    int line;
};

[[noreturn]] void Fail(const std::string& file, int line, const std::string& what)
{
    std::cerr << file << ":" << line << ": error: " << what << "\n";
    std::exit(1);
}

std::vector<Token> Tokenize(const std::string& file, const std::string& src)
{
    std::vector<Token> out;
    int line = 1;
    size_t i = 0;
    bool lineStart = true;
    while (i < src.size()) {
        char c = src[i];
        if (c == '\n') {
            ++line;
            ++i;
            lineStart = true;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (lineStart && c == '#') { // preprocessor line
            while (i < src.size() && src[i] != '\n')
                ++i;
            continue;
        }
        lineStart = false;
        if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
            while (i < src.size() && src[i] != '\n')
                ++i;
            continue;
        }
        if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
            size_t end = src.find("*/", i + 2);
            if (end == std::string::npos)
                Fail(file, line, "unterminated comment");
            for (size_t k = i; k < end; ++k)
                line += src[k] == '\n';
            i = end + 2;
            continue;
        }
        if (c == '"') {
            std::string s;
            ++i;
            for (;;) {
                if (i >= src.size() || src[i] == '\n')
                    Fail(file, line, "unterminated string");
                if (src[i] == '"') {
                    if (i + 1 < src.size() && src[i + 1] == '"') { // "" is a quote
                        s += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                s += src[i++];
            }
            out.push_back({Token::String, s, line});
            continue;
        }
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t j = i;
            while (j < src.size() && (std::isalnum(static_cast<unsigned char>(src[j])) || src[j] == '_'))
                ++j;
            out.push_back({Token::Ident, src.substr(i, j - i), line});
            i = j;
            continue;
        }
        if (std::isdigit(static_cast<unsigned char>(c)) ||
            (c == '-' && i + 1 < src.size() && std::isdigit(static_cast<unsigned char>(src[i + 1])))) {
            size_t j = i + 1;
            while (j < src.size() && std::isalnum(static_cast<unsigned char>(src[j])))
                ++j;
            out.push_back({Token::Number, src.substr(i, j - i), line});
            i = j;
            continue;
        }
        if (c == ',' || c == '|' || c == '(' || c == ')') {
            out.push_back({Token::Punct, std::string(1, c), line});
            ++i;
            continue;
        }
        Fail(file, line, std::string("unexpected character '") + c + "'");
    }
    out.push_back({Token::End, "", line});
    return out;
}

class Parser {
public:
    Parser(std::string file, std::string dir, std::vector<Token> toks)
        : file_(std::move(file)), dir_(std::move(dir)), t_(std::move(toks))
    {
    }

    void Run()
    {
        while (Peek().kind != Token::End) {
            const Token& first = Next();
            if (first.kind == Token::Ident && first.text == "LANGUAGE") {
                std::string p = Value();
                Expect(",");
                std::string s = Value();
                language_ = "MAKELANGID(" + p + ", " + s + ")";
                continue;
            }
            if (first.kind != Token::Ident && first.kind != Token::Number)
                Fail(file_, first.line, "resource name expected");
            const Token& type = Next();
            if (type.text == "ICON")
                Icon(first.text, type.line);
            else if (type.text == "DIALOG" || type.text == "DIALOGEX")
                Dialog(first.text, type.text == "DIALOGEX");
            else
                Fail(file_, type.line, "unsupported resource type " + type.text);
        }
    }

    std::string Output(const std::vector<std::string>& headers) const
    {
        std::ostringstream o;
        o << "// Generated by rcgen from the resource script. Do not edit.\n";
        o << "#include \"win32.h\"\n#include \"resources.h\"\n";
        for (const auto& h : headers)
            o << "#include \"" << h << "\"\n";
        o << "\nnamespace {\n" << body_.str() << "\n";
        o << "const tpx::core::DialogTemplate dialogs[] = {\n" << dialogs_.str() << "    {}};\n";
        o << "const tpx::core::IconGroup icons[] = {\n" << icons_.str() << "    {}};\n";
        o << "} // namespace\n\n";
        o << "const tpx::core::Resources tpx_resources = {dialogs, " << dialogCount_ << ", icons, " << iconCount_
          << "};\n";
        return o.str();
    }

private:
    const Token& Peek() const { return t_[pos_]; }
    const Token& Next()
    {
        const Token& t = t_[pos_];
        if (t.kind != Token::End)
            ++pos_;
        return t;
    }
    void Expect(const char* punct)
    {
        const Token& t = Next();
        if (t.kind != Token::Punct || t.text != punct)
            Fail(file_, t.line, std::string("'") + punct + "' expected");
    }
    bool Accept(const char* punct)
    {
        if (Peek().kind == Token::Punct && Peek().text == punct) {
            ++pos_;
            return true;
        }
        return false;
    }
    std::string Value()
    {
        const Token& t = Next();
        if (t.kind != Token::Ident && t.kind != Token::Number)
            Fail(file_, t.line, "number or name expected");
        return t.text;
    }
    std::string Str()
    {
        const Token& t = Next();
        if (t.kind != Token::String)
            Fail(file_, t.line, "string expected");
        return t.text;
    }

    // A style expression: terms joined by '|', each term possibly preceded
    // by NOT, applied left to right to the starting value.
    std::string Style(const std::string& start)
    {
        std::string expr = "(DWORD)(" + start + ")";
        for (;;) {
            bool negate = false;
            if (Peek().kind == Token::Ident && Peek().text == "NOT") {
                Next();
                negate = true;
            }
            std::string v = Value();
            expr = "(" + expr + (negate ? " & ~(DWORD)(" : " | (DWORD)(") + v + "))";
            if (!Accept("|"))
                break;
        }
        return expr;
    }

    static std::string Quote(const std::string& s)
    {
        std::string o = "\"";
        for (unsigned char c : s) {
            if (c == '"' || c == '\\') {
                o += '\\';
                o += static_cast<char>(c);
            } else if (c < 0x20 || c >= 0x7f) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02X\"\"", c);
                o += buf;
            } else {
                o += static_cast<char>(c);
            }
        }
        return o + "\"";
    }

    void Icon(const std::string& name, int line)
    {
        std::string path = dir_ + "/" + Str();
        std::ifstream in(path, std::ios::binary);
        if (!in)
            Fail(file_, line, "cannot read " + path);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string var = "icon" + std::to_string(iconCount_);
        body_ << "const unsigned char " << var << "[] = {";
        for (size_t i = 0; i < data.size(); ++i) {
            if (i % 16 == 0)
                body_ << "\n   ";
            body_ << " " << static_cast<int>(static_cast<unsigned char>(data[i])) << ",";
        }
        body_ << "\n};\n";
        icons_ << "    {" << name << ", " << language_ << ", " << var << ", sizeof " << var << "},\n";
        ++iconCount_;
    }

    void Dialog(const std::string& name, bool ex)
    {
        std::string x = Value(), y, cx, cy;
        Expect(",");
        y = Value();
        Expect(",");
        cx = Value();
        Expect(",");
        cy = Value();
        if (ex && Accept(","))
            Value(); // help id
        std::string style = "(DWORD)(WS_POPUP | WS_BORDER | WS_SYSMENU)", exStyle = "0", caption, face;
        std::string points = "0";
        bool hasFont = false;
        for (;;) {
            const Token& t = Next();
            if (t.text == "STYLE") {
                style = Style("0");
            } else if (t.text == "EXSTYLE") {
                exStyle = Style("0");
            } else if (t.text == "CAPTION") {
                caption = Str();
                style = "(" + style + " | WS_CAPTION)";
            } else if (t.text == "FONT") {
                points = Value();
                Expect(",");
                face = Str();
                hasFont = true;
                while (Accept(","))
                    Value(); // weight, italic, charset of DIALOGEX
            } else if (t.text == "BEGIN") {
                break;
            } else {
                Fail(file_, t.line, "unsupported dialog statement " + t.text);
            }
        }
        if (hasFont)
            style = "(" + style + " | DS_SETFONT)";
        std::string items = "dialog" + std::to_string(dialogCount_) + "Items";
        body_ << "const tpx::core::DialogItem " << items << "[] = {\n";
        int count = 0;
        for (;;) {
            const Token& t = Next();
            if (t.text == "END")
                break;
            if (t.text != "CONTROL")
                Fail(file_, t.line, "only CONTROL statements are supported, found " + t.text);
            std::string text = Str();
            Expect(",");
            std::string id = Value();
            Expect(",");
            std::string cls = Str();
            Expect(",");
            std::string cstyle = Style("WS_CHILD | WS_VISIBLE");
            Expect(",");
            std::string px = Value();
            Expect(",");
            std::string py = Value();
            Expect(",");
            std::string pcx = Value();
            Expect(",");
            std::string pcy = Value();
            std::string cex = "0";
            if (Accept(","))
                cex = Style("0");
            body_ << "    {" << Quote(cls) << ", " << Quote(text) << ", " << id << ", " << cstyle << ", " << cex << ", "
                  << px << ", " << py << ", " << pcx << ", " << pcy << "},\n";
            ++count;
        }
        body_ << "};\n";
        dialogs_ << "    {" << name << ", " << language_ << ", " << style << ", " << exStyle << ", " << x << ", " << y
                 << ", " << cx << ", " << cy << ", " << Quote(caption) << ", " << points << ", " << Quote(face) << ", "
                 << items << ", " << count << "},\n";
        ++dialogCount_;
    }

    std::string file_, dir_;
    std::vector<Token> t_;
    size_t pos_ = 0;
    std::string language_ = "MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)";
    std::ostringstream body_, dialogs_, icons_;
    int dialogCount_ = 0, iconCount_ = 0;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: rcgen SCRIPT OUTPUT.cpp [HEADER...]\n";
        return 2;
    }
    std::string script = argv[1];
    std::ifstream in(script, std::ios::binary);
    if (!in) {
        std::cerr << "rcgen: cannot read " << script << "\n";
        return 1;
    }
    std::string src((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t slash = script.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : script.substr(0, slash);
    Parser p(script, dir, Tokenize(script, src));
    p.Run();
    std::vector<std::string> headers(argv + 3, argv + argc);
    std::string out = p.Output(headers);
    std::string tmp = std::string(argv[2]) + ".tmp";
    {
        std::ofstream o(tmp, std::ios::binary);
        o << out;
        if (!o) {
            std::cerr << "rcgen: cannot write " << tmp << "\n";
            return 1;
        }
    }
    return std::rename(tmp.c_str(), argv[2]) == 0 ? 0 : 1;
}
