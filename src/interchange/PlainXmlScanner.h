#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The XML readers' shortcut: a well-formed document read straight from its UTF-8 bytes, giving the same
// elements, attributes and text as QXmlStreamReader does, without building a QString per event.
//
// It reads an optional UTF-8 byte order mark, an XML declaration naming version 1.0 (and UTF-8, if it names an
// encoding), comments and processing instructions around and inside one element tree, start and end tags with
// ASCII names, attribute values and text in any UTF-8, the five predefined entities, character references
// and CDATA sections. Anything else — a document type, an encoding other than UTF-8, a name outside ASCII,
// a malformed byte sequence, any fault in the markup — makes `read` give false part way through, and the
// caller reads the document with the XML reader instead, which reads it or reports its fault. The handler
// may have seen part of the document by then; the caller throws that handler away.
//
// The handler is called as the XML reader's events would drive it:
//   startElement(std::string_view qualifiedName, std::span<const XmlAttribute> attributes)
//   endElement(std::string_view qualifiedName, std::string_view text)
// where `text` is all character data since the last start tag, trimmed of white space as QString::trimmed
// trims it; line breaks read as "\n" and references are replaced by their characters. Attribute values come
// as the XML reader gives them: references replaced, literal white space as spaces. Whatever the handler
// throws passes through.
namespace ridgeloom::interchange {

struct XmlAttribute {
    std::string_view name;
    std::string_view value;
};

template <class Handler>
class PlainXmlScanner {
public:
    PlainXmlScanner(std::string_view document, Handler& handler) : d_(document), handler_(handler) {}

    bool read()
    {
        if (d_.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
        if (!checkCharacters()) return false;
        if (!declaration()) return false;
        if (!misc()) return false;
        if (!element()) return false;
        if (!misc()) return false;
        return at_ == d_.size();
    }

private:
    // One pass over the bytes the compiler can vectorise (no early exit, flags or-ed together): control
    // characters XML does not allow refuse the document; the rest only say which slower steps are needed.
    bool checkCharacters()
    {
        uint8_t bad = 0, high = 0, carriageReturn = 0, ampersand = 0;
        const auto* bytes = reinterpret_cast<const uint8_t*>(d_.data());
        for (size_t i = 0; i < d_.size(); ++i) {
            const uint8_t u = bytes[i];
            bad |= uint8_t(u < 0x20) & uint8_t(u != '\t') & uint8_t(u != '\n') & uint8_t(u != '\r');
            high |= uint8_t(u >= 0x80);
            carriageReturn |= uint8_t(u == '\r');
            ampersand |= uint8_t(u == '&');
        }
        if (bad) return false;
        if (high && !validUtf8(d_)) return false;
        hasCarriageReturn_ = carriageReturn != 0;
        hasAmpersand_ = ampersand != 0;
        hasSectionEnd_ = d_.find("]]>") != std::string_view::npos;
        return true;
    }

    // Well-formed UTF-8 of characters XML allows: no overlong forms, surrogates, values past U+10FFFF, nor
    // U+FFFE and U+FFFF.
    static bool validUtf8(std::string_view s)
    {
        const auto* p = reinterpret_cast<const uint8_t*>(s.data());
        const auto* end = p + s.size();
        while (p < end) {
            // Eight ASCII bytes at a time.
            while (end - p >= 8) {
                uint64_t word;
                std::memcpy(&word, p, 8);
                if (word & 0x8080808080808080ull) break;
                p += 8;
            }
            if (p == end) break;
            const uint8_t b = *p;
            if (b < 0x80) {
                ++p;
                continue;
            }
            int length;
            uint32_t c;
            if (b >= 0xC2 && b <= 0xDF) length = 2, c = b & 0x1F;
            else if (b >= 0xE0 && b <= 0xEF) length = 3, c = b & 0x0F;
            else if (b >= 0xF0 && b <= 0xF4) length = 4, c = b & 0x07;
            else return false;
            if (end - p < length) return false;
            for (int i = 1; i < length; ++i) {
                if ((p[i] & 0xC0) != 0x80) return false;
                c = (c << 6) | (p[i] & 0x3F);
            }
            if ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF))) return false;
            if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) return false;
            p += length;
        }
        return true;
    }

    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
    static bool isNameChar(char c) { return nameChars[static_cast<unsigned char>(c)]; }

    static constexpr std::array<bool, 256> nameChars = [] {
        std::array<bool, 256> t{};
        for (int c = 0; c < 256; ++c)
            t[size_t(c)] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= '0' && c <= '9') ||
                           c == '.' || c == '-';
        return t;
    }();

    bool more() const { return at_ < d_.size(); }
    bool skipSpace()
    {
        const size_t from = at_;
        while (more() && isSpace(d_[at_])) ++at_;
        return at_ > from;
    }
    bool take(std::string_view s)
    {
        if (d_.substr(at_, s.size()) != s) return false;
        at_ += s.size();
        return true;
    }
    bool startsWith(std::string_view s) const { return d_.substr(at_, s.size()) == s; }

    // A name with at most one colon, inside it.
    std::string_view name()
    {
        const size_t from = at_;
        if (!more() || !isNameStart(d_[at_])) return {};
        bool colon = false;
        while (more()) {
            const char c = d_[at_];
            if (c == ':') {
                if (colon || at_ + 1 >= d_.size() || !isNameStart(d_[at_ + 1])) return {};
                colon = true;
            } else if (!isNameChar(c)) {
                break;
            }
            ++at_;
        }
        return d_.substr(from, at_ - from);
    }

    // name Eq quoted value, the value as it stands in the document.
    bool attribute(std::string_view& attributeName, std::string_view& value)
    {
        attributeName = name();
        if (attributeName.empty()) return false;
        skipSpace();
        if (!take("=")) return false;
        skipSpace();
        if (!more() || (d_[at_] != '"' && d_[at_] != '\'')) return false;
        const char quote = d_[at_++];
        const size_t end = d_.find(quote, at_);
        if (end == std::string_view::npos) return false;
        value = d_.substr(at_, end - at_);
        if (value.find('<') != std::string_view::npos) return false;
        at_ = end + 1;
        return true;
    }

    bool declaration()
    {
        if (!take("<?xml")) return true;
        if (!skipSpace()) return false;
        std::string_view n, v;
        if (!attribute(n, v) || n != "version" || v != "1.0") return false;
        bool space = skipSpace();
        if (space && more() && d_[at_] == 'e') {
            if (!attribute(n, v) || n != "encoding" || !isUtf8(v)) return false;
            space = skipSpace();
        }
        if (space && more() && d_[at_] == 's') {
            if (!attribute(n, v) || n != "standalone" || (v != "yes" && v != "no")) return false;
            skipSpace();
        }
        return take("?>");
    }

    static bool isUtf8(std::string_view encoding)
    {
        if (encoding.size() != 5) return false;
        const std::string_view expected = "utf-8";
        for (size_t i = 0; i < 5; ++i) {
            const char c = encoding[i];
            if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != expected[i]) return false;
        }
        return true;
    }

    // White space, comments and processing instructions outside the element tree.
    bool misc()
    {
        for (;;) {
            skipSpace();
            if (startsWith("<!--")) {
                if (!comment()) return false;
            } else if (startsWith("<?")) {
                if (!processingInstruction()) return false;
            } else {
                return true;
            }
        }
    }

    // "<!--" ... "-->" with no "--" inside and no "-" before the end.
    bool comment()
    {
        at_ += 4;
        const size_t end = d_.find("-->", at_);
        if (end == std::string_view::npos) return false;
        const std::string_view body = d_.substr(at_, end - at_);
        if (body.find("--") != std::string_view::npos || (!body.empty() && body.back() == '-')) return false;
        at_ = end + 3;
        return true;
    }

    // "<?" target [space ...] "?>", the target not any case of "xml" and without a colon.
    bool processingInstruction()
    {
        at_ += 2;
        const std::string_view target = name();
        if (target.empty() || target.find(':') != std::string_view::npos) return false;
        if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l')
            return false;
        if (take("?>")) return true;
        if (!skipSpace()) return false;
        const size_t end = d_.find("?>", at_);
        if (end == std::string_view::npos) return false;
        at_ = end + 2;
        return true;
    }

    static void appendUtf8(std::string& out, uint32_t c)
    {
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }

    // The reference starting at `run[i]` ("&"), its characters appended; `i` left on its ";".
    static bool reference(std::string_view run, size_t& i, std::string& out)
    {
        const size_t semicolon = run.find(';', i);
        if (semicolon == std::string_view::npos) return false;
        const std::string_view r = run.substr(i + 1, semicolon - i - 1);
        i = semicolon;
        if (r == "lt") out.push_back('<');
        else if (r == "gt") out.push_back('>');
        else if (r == "amp") out.push_back('&');
        else if (r == "apos") out.push_back('\'');
        else if (r == "quot") out.push_back('"');
        else if (r.size() >= 2 && r[0] == '#') {
            const bool hex = r[1] == 'x';
            const std::string_view digits = r.substr(hex ? 2 : 1);
            if (digits.empty() || digits.size() > 8) return false;
            uint32_t c = 0;
            for (const char ch : digits) {
                int v;
                if (ch >= '0' && ch <= '9') v = ch - '0';
                else if (hex && ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
                else if (hex && ch >= 'A' && ch <= 'F') v = ch - 'A' + 10;
                else return false;
                c = c * (hex ? 16 : 10) + uint32_t(v);
            }
            const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                                 (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
            if (!allowed) return false;
            appendUtf8(out, c);
        } else {
            return false;
        }
        return true;
    }

    // Character data: line breaks as "\n" and references replaced.
    bool appendText(std::string_view run, std::string& out) const
    {
        if ((!hasAmpersand_ || run.find('&') == std::string_view::npos) &&
            (!hasCarriageReturn_ || run.find('\r') == std::string_view::npos)) {
            out.append(run);
            return true;
        }
        for (size_t i = 0; i < run.size(); ++i) {
            const char c = run[i];
            if (c == '&') {
                if (!reference(run, i, out)) return false;
            } else if (c == '\r') {
                out.push_back('\n');
                if (i + 1 < run.size() && run[i + 1] == '\n') ++i;
            } else {
                out.push_back(c);
            }
        }
        return true;
    }

    // An attribute value as the XML reader gives it: each literal white space character (a "\r\n" pair as one)
    // a space, references replaced.
    static bool attributeValue(std::string_view raw, std::string& out)
    {
        out.clear();
        for (size_t i = 0; i < raw.size(); ++i) {
            const char c = raw[i];
            if (c == '&') {
                if (!reference(raw, i, out)) return false;
            } else if (c == '\r' || c == '\n' || c == '\t') {
                out.push_back(' ');
                if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
            } else {
                out.push_back(c);
            }
        }
        return true;
    }

    // Character data up to the next markup.
    bool text()
    {
        const size_t end = d_.find('<', at_);
        if (end == std::string_view::npos) return false;
        const std::string_view run = d_.substr(at_, end - at_);
        if (hasSectionEnd_ && run.find("]]>") != std::string_view::npos) return false;
        if (!appendText(run, text_)) return false;
        at_ = end;
        return true;
    }

    // "<![CDATA[" ... "]]>", taken as it stands but for line breaks.
    bool cdata()
    {
        at_ += 9;
        const size_t end = d_.find("]]>", at_);
        if (end == std::string_view::npos) return false;
        const std::string_view body = d_.substr(at_, end - at_);
        if (!hasCarriageReturn_ || body.find('\r') == std::string_view::npos) {
            text_.append(body);
        } else {
            for (size_t i = 0; i < body.size(); ++i) {
                if (body[i] != '\r') {
                    text_.push_back(body[i]);
                } else {
                    text_.push_back('\n');
                    if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
                }
            }
        }
        at_ = end + 3;
        return true;
    }

    // The code point whose UTF-8 starts at p (valid UTF-8 is known).
    static uint32_t codePoint(const uint8_t* p)
    {
        if (p[0] < 0xE0) return (uint32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
        if (p[0] < 0xF0) return (uint32_t(p[0] & 0x0F) << 12) | (uint32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        return (uint32_t(p[0] & 0x07) << 18) | (uint32_t(p[1] & 0x3F) << 12) | (uint32_t(p[2] & 0x3F) << 6) |
               (p[3] & 0x3F);
    }

    // What QChar::isSpace calls white space outside ASCII: U+0085 and the space, line and paragraph separators.
    static bool isWideSpace(uint32_t c)
    {
        return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
               c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
    }

    static std::string_view trimmed(std::string_view t)
    {
        const auto ascii = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
        for (;;) {
            if (t.empty()) return t;
            const auto* p = reinterpret_cast<const uint8_t*>(t.data());
            if (ascii(t.front())) {
                t.remove_prefix(1);
            } else if (p[0] >= 0xC2 && isWideSpace(codePoint(p))) {
                t.remove_prefix(p[0] < 0xE0 ? 2 : 3);
            } else {
                break;
            }
        }
        for (;;) {
            if (t.empty()) return t;
            if (ascii(t.back())) {
                t.remove_suffix(1);
                continue;
            }
            if (static_cast<uint8_t>(t.back()) < 0x80) break;
            size_t start = t.size() - 1;
            while (start > 0 && (static_cast<uint8_t>(t[start]) & 0xC0) == 0x80) --start;
            if (!isWideSpace(codePoint(reinterpret_cast<const uint8_t*>(t.data() + start)))) break;
            t.remove_suffix(t.size() - start);
        }
        return t;
    }

    // One element and everything inside it; `at_` is on its "<".
    bool element()
    {
        open_.clear();
        do {
            if (!more() || d_[at_] != '<') {
                if (open_.empty() || !text()) return false;
                continue;
            }
            ++at_;
            if (take("/")) {
                const std::string_view n = name();
                skipSpace();
                if (n.empty() || !take(">") || open_.empty() || open_.back() != n) return false;
                open_.pop_back();
                handler_.endElement(n, trimmed(text_));
                continue;
            }
            if (d_.substr(at_, 1) == "!" || d_.substr(at_, 1) == "?") {
                --at_;
                if (open_.empty()) return false;
                if (startsWith("<!--")) {
                    if (!comment()) return false;
                } else if (startsWith("<![CDATA[")) {
                    if (!cdata()) return false;
                } else if (startsWith("<?")) {
                    if (!processingInstruction()) return false;
                } else {
                    return false;
                }
                continue;
            }
            const std::string_view n = name();
            if (n.empty()) return false;
            attributes_.clear();
            bool empty = false; // <name/>
            bool decode = false;
            for (;;) {
                const bool space = skipSpace();
                if (take(">")) {
                    open_.push_back(n);
                    break;
                }
                if (take("/>")) {
                    empty = true;
                    break;
                }
                XmlAttribute a;
                if (!space || !attribute(a.name, a.value)) return false;
                for (const XmlAttribute& seen : attributes_)
                    if (seen.name == a.name) return false;
                decode = decode || a.value.find_first_of("&\t\n\r") != std::string_view::npos;
                attributes_.push_back(a);
            }
            if (decode) {
                // Decoded values are kept in strings that do not move until the next start tag.
                if (values_.size() < attributes_.size()) values_.resize(attributes_.size());
                for (size_t i = 0; i < attributes_.size(); ++i) {
                    if (attributes_[i].value.find_first_of("&\t\n\r") == std::string_view::npos) continue;
                    if (!attributeValue(attributes_[i].value, values_[i])) return false;
                    attributes_[i].value = values_[i];
                }
            }
            text_.clear();
            handler_.startElement(n, std::span<const XmlAttribute>(attributes_));
            if (empty) handler_.endElement(n, std::string_view());
        } while (!open_.empty());
        return true;
    }

    std::string_view d_;
    Handler& handler_;
    size_t at_ = 0;
    bool hasCarriageReturn_ = false;
    bool hasAmpersand_ = false;
    bool hasSectionEnd_ = false;
    std::string text_;
    std::vector<std::string_view> open_;
    std::vector<XmlAttribute> attributes_;
    std::vector<std::string> values_;
};

} // namespace ridgeloom::interchange
