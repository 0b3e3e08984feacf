/*
 * Turns text into token ids by the rules of a tokenizer.json file. from_json reads the file into
 * an Impl of normalising steps, pre-tokenising steps, a BPE model and a template, and refuses step
 * types it has no code for. encode cuts out the added tokens, normalises what lies between them,
 * splits it into words, merges the symbols of each word and places the ids in the template. The
 * read functions let json exceptions through, and from_json turns them into a failed result.
 */
#include "vexlo/analysis/tokenizer.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <unordered_map>
#include <variant>

#include <nlohmann/json.hpp>

#include "vexlo/core/utf8.hpp"

namespace vexlo::analysis {

namespace {

using json = nlohmann::json;

// Unicode's White_Space characters, as a class body: what \s means to the
// regular expressions and white-space rules of tokenizer.json. PCRE2's \s
// takes U+180E as well, a format character since Unicode 6.3.
constexpr std::string_view kWhiteSpace =
    R"(\t-\r\x{20}\x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})";

// The pattern with \s (inside and outside classes) and \S (outside them)
// spelled as White_Space; every other escape is left as written.
std::string with_white_space(std::string_view pattern) {
    std::string out;
    bool in_class = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // An escape is taken as two characters at once, so in \\s the second backslash belongs to
        // the first and the s stays a plain letter.
        if (c == '\\' && i + 1 < pattern.size()) {
            const char next = pattern[++i];
            if (next == 's') {
                // Inside a class the bare body is enough; outside it needs brackets of its own, so
                // that the + of \s+ applies to the whole set.
                out += in_class ? std::string(kWhiteSpace) : "[" + std::string(kWhiteSpace) + "]";
            } else if (next == 'S' && !in_class) {
                out += "[^" + std::string(kWhiteSpace) + "]";
            } else {
                out += c;
                out += next;
            }
        } else if (!in_class && c == '[') {
            in_class = true;
            out += c;
            // A ']' first in a class is a character of it.
            if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
            if (i + 1 < pattern.size() && pattern[i + 1] == ']') out += pattern[++i];
        } else if (in_class && c == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
            // A POSIX class such as [:alpha:] inside the class.
            const auto end = pattern.find(":]", i + 2);
            // Without a closing :] the rest of the pattern is copied as it stands, and PCRE2
            // judges it. The - 1 below makes up for the loop's own step.
            const std::size_t stop = end == std::string_view::npos ? pattern.size() : end + 2;
            out.append(pattern.substr(i, stop - i));
            i = stop - 1;
        } else {
            if (in_class && c == ']') in_class = false;
            out += c;
        }
    }
    return out;
}

// A compiled pattern with Unicode classes (\p{L}, \s on every script).
class Regex {
public:
    // A literal is not rewritten, because a backslash in it is an ordinary character. A refused
    // pattern becomes an error that quotes it as written, before \s was spelled out.
    static Result<Regex> compile(const std::string& written, bool literal) {
        int code = 0;
        PCRE2_SIZE at = 0;
        const std::uint32_t options = PCRE2_UTF | PCRE2_UCP | (literal ? PCRE2_LITERAL : 0);
        const std::string pattern = literal ? written : with_white_space(written);
        pcre2_code* re =
            pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &code, &at, nullptr);
        if (!re) {
            std::array<PCRE2_UCHAR, 256> text{};
            pcre2_get_error_message(code, text.data(), text.size());
            return failed("bad pattern " + written + ": " + reinterpret_cast<const char*>(text.data()));
        }
        Regex r;
        // Copies of a Regex share one compiled code, which matching does not change; the last copy
        // frees it.
        r.code_ = std::shared_ptr<pcre2_code>(re, pcre2_code_free);
        return r;
    }

    // Byte ranges of every non-empty match, left to right.
    std::vector<std::pair<std::size_t, std::size_t>> find_all(std::string_view text) const {
        std::vector<std::pair<std::size_t, std::size_t>> out;
        std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
            pcre2_match_data_create_from_pattern(code_.get(), nullptr), pcre2_match_data_free);
        if (!md) return out;
        std::size_t pos = 0;
        while (pos <= text.size()) {
            // The whole text goes in with a start offset, not a shortened view, so ^ and
            // look-behind see the real surroundings; otherwise ^\s+ could match again after an
            // earlier match. The first call checks the UTF-8 of the whole text, so later ones skip
            // that.
            const int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), pos,
                                       pos == 0 ? 0 : PCRE2_NO_UTF_CHECK, md.get(), nullptr);
            // Negative means no further match or an error, such as text that is not UTF-8; both
            // end the search with the ranges found so far.
            if (rc < 0) break;
            const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
            const std::size_t s = ov[0], e = ov[1];
            if (e > s) {
                out.emplace_back(s, e);
                pos = e;
            } else {
                // An empty match: step over one character.
                pos = s + 1;
                while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
            }
        }
        return out;
    }

    // Inserts the replacement as plain text, without group references. Replacing \s+ by "-" in "a
    // b" copies "a", adds "-" for the range 1 to 3 and then copies "b". Without a match the text
    // comes back unchanged.
    std::string replace_all(std::string_view text, std::string_view with) const {
        std::string out;
        std::size_t prev = 0;
        for (auto [s, e] : find_all(text)) {
            out.append(text.substr(prev, s - prev));
            out.append(with);
            prev = e;
        }
        out.append(text.substr(prev));
        return out;
    }

private:
    std::shared_ptr<pcre2_code> code_;
};

// A pattern is an object with one of two keys: Regex is compiled as an expression, String is
// matched character for character.
Result<Regex> read_pattern(const json& p) {
    if (p.contains("Regex")) return Regex::compile(p.at("Regex").get<std::string>(), false);
    if (p.contains("String")) return Regex::compile(p.at("String").get<std::string>(), true);
    return failed("a pattern is neither Regex nor String");
}

// ---- normaliser ----

struct Normalize {
    enum class Form { Nfc, Nfd, Nfkc, Nfkd } form;
};
struct Lowercase {};
struct Replace {
    Regex pattern;
    std::string content;
};
struct Strip {
    bool left = true, right = true;
};
using NormalStep = std::variant<Normalize, Lowercase, Replace, Strip>;

// The instances belong to ICU and must not be deleted. When ICU fails, the text comes back
// unnormalised and no error is reported.
std::string icu_normalize(const std::string& text, Normalize::Form form) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = nullptr;
    switch (form) {
        case Normalize::Form::Nfc: n = icu::Normalizer2::getNFCInstance(status); break;
        case Normalize::Form::Nfd: n = icu::Normalizer2::getNFDInstance(status); break;
        case Normalize::Form::Nfkc: n = icu::Normalizer2::getNFKCInstance(status); break;
        case Normalize::Form::Nfkd: n = icu::Normalizer2::getNFKDInstance(status); break;
    }
    if (U_FAILURE(status) || !n) return text;
    const icu::UnicodeString normal = n->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status)) return text;
    std::string out;
    normal.toUTF8String(out);
    return out;
}

std::string icu_lower(const std::string& text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Flattens nested sequences into one list, in the order the steps are applied. Null adds no step.
// An unknown type is an error and not a skipped step, as the ids could otherwise silently differ
// from those the model expects.
Status read_normalizer(const json& j, std::vector<NormalStep>& out) {
    if (j.is_null()) return {};
    const std::string type = j.at("type").get<std::string>();
    if (type == "Sequence") {
        for (const auto& n : j.at("normalizers"))
            if (auto r = read_normalizer(n, out); !r) return r;
        return {};
    }
    if (type == "NFC") return out.emplace_back(Normalize{Normalize::Form::Nfc}), Status{};
    if (type == "NFD") return out.emplace_back(Normalize{Normalize::Form::Nfd}), Status{};
    if (type == "NFKC") return out.emplace_back(Normalize{Normalize::Form::Nfkc}), Status{};
    if (type == "NFKD") return out.emplace_back(Normalize{Normalize::Form::Nfkd}), Status{};
    if (type == "Lowercase") return out.emplace_back(Lowercase{}), Status{};
    if (type == "Strip") {
        out.emplace_back(Strip{j.value("strip_left", true), j.value("strip_right", true)});
        return {};
    }
    if (type == "Replace") {
        auto pattern = read_pattern(j.at("pattern"));
        if (!pattern) return core::fail(pattern.error());
        out.emplace_back(Replace{std::move(*pattern), j.at("content").get<std::string>()});
        return {};
    }
    return failed("unsupported normalizer type " + type);
}

// ---- pre-tokeniser ----

enum class Behavior { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };
// With invert set, matched and unmatched ranges change places before the behaviour is applied, so
// the pattern describes the pieces and not the separators.
struct Split {
    Regex pattern;
    Behavior behavior;
    bool invert;
};
// add_prefix_space gives a word at the start of the text the same symbols as one after a space;
// use_regex turns on the split by kGpt2Pattern.
struct ByteLevel {
    bool add_prefix_space;
    bool use_regex;
};
struct WhitespaceSplit {};
using PreStep = std::variant<Split, ByteLevel, WhitespaceSplit>;

// The alternatives are tried from left to right, so "it's" gives "it" and "'s", and a single space
// goes with the word after it. \s+(?!\S) gives back the last space of a run before a word: "a  b"
// is cut into "a", " " and " b".
const char* const kGpt2Pattern = R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

Result<Behavior> read_behavior(const std::string& b) {
    static const std::map<std::string, Behavior> words{{"Removed", Behavior::Removed},
                                                       {"Isolated", Behavior::Isolated},
                                                       {"MergedWithPrevious", Behavior::MergedWithPrevious},
                                                       {"MergedWithNext", Behavior::MergedWithNext},
                                                       {"Contiguous", Behavior::Contiguous}};
    auto it = words.find(b);
    if (it == words.end()) return failed("unsupported split behavior " + b);
    return it->second;
}

// Works like read_normalizer: sequences are flattened, null adds nothing and unknown types fail. A
// file without steps leaves a text as one word for the merges.
Status read_pre_tokenizer(const json& j, std::vector<PreStep>& out) {
    if (j.is_null()) return {};
    const std::string type = j.at("type").get<std::string>();
    if (type == "Sequence") {
        for (const auto& p : j.at("pretokenizers"))
            if (auto r = read_pre_tokenizer(p, out); !r) return r;
        return {};
    }
    if (type == "Split") {
        auto pattern = read_pattern(j.at("pattern"));
        if (!pattern) return core::fail(pattern.error());
        auto behavior = read_behavior(j.at("behavior").get<std::string>());
        if (!behavior) return core::fail(behavior.error());
        out.emplace_back(Split{std::move(*pattern), *behavior, j.value("invert", false)});
        return {};
    }
    if (type == "ByteLevel") {
        out.emplace_back(ByteLevel{j.value("add_prefix_space", true), j.value("use_regex", true)});
        return {};
    }
    if (type == "WhitespaceSplit") return out.emplace_back(WhitespaceSplit{}), Status{};
    return failed("unsupported pre_tokenizer type " + type);
}

// Lists matched and unmatched ranges in text order, then joins or drops them. With the pattern -
// on a-b--c, Removed gives a, b, c; Isolated gives a, -, b, -, -, c; MergedWithPrevious gives a-,
// b-, -, c; MergedWithNext gives a, -b, -, -c; Contiguous gives a, -, b, --, c.
std::vector<std::string> split_pieces(const std::string& text, const Regex& pattern, Behavior behavior, bool invert) {
    struct Part {
        std::size_t s, e;
        bool match;
    };
    std::vector<Part> parts;
    std::size_t prev = 0;
    for (auto [s, e] : pattern.find_all(text)) {
        if (s > prev) parts.push_back({prev, s, false});
        parts.push_back({s, e, true});
        prev = e;
    }
    // With this tail the parts cover the text without a gap, so the merges below can simply move
    // one end of a neighbouring part.
    if (prev < text.size()) parts.push_back({prev, text.size(), false});
    if (invert)
        for (auto& p : parts) p.match = !p.match;

    std::vector<Part> kept;
    bool previous_match = false;
    switch (behavior) {
        case Behavior::Removed:
            for (const auto& p : parts)
                if (!p.match) kept.push_back(p);
            break;
        case Behavior::Isolated: kept = parts; break;
        case Behavior::MergedWithPrevious:
            for (const auto& p : parts) {
                // A match right after another match starts a piece of its own, so of the two
                // dashes after b just the first joins it.
                if (p.match && !previous_match && !kept.empty())
                    kept.back().e = p.e;
                else
                    kept.push_back(p);
                previous_match = p.match;
            }
            break;
        case Behavior::MergedWithNext:
            // Walking backwards lets a match join the part after it by the same test as above; the
            // list is turned round afterwards.
            for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
                if (it->match && !previous_match && !kept.empty())
                    kept.back().s = it->s;
                else
                    kept.push_back(*it);
                previous_match = it->match;
            }
            std::reverse(kept.begin(), kept.end());
            break;
        case Behavior::Contiguous:
            for (const auto& p : parts) {
                // previous_match starts as false, so the check for an empty list is what keeps a
                // first unmatched part from being joined to nothing.
                if (p.match == previous_match && !kept.empty())
                    kept.back().e = p.e;
                else
                    kept.push_back(p);
                previous_match = p.match;
            }
            break;
    }
    std::vector<std::string> out;
    for (const auto& p : kept)
        if (p.e > p.s) out.push_back(text.substr(p.s, p.e - p.s));
    return out;
}

// Bytes as printable characters, so that every byte sequence is a string of
// vocabulary symbols: printable Latin-1 bytes stand for themselves, the rest
// for the code points from U+0100 up, in byte order.
const std::array<std::string, 256>& byte_chars() {
    static const std::array<std::string, 256> table = [] {
        std::array<std::string, 256> t;
        unsigned next = 256;
        for (unsigned b = 0; b < 256; ++b) {
            // 68 bytes fail this test, so next hands out 256 to 323. The space, byte 0x20, has 32
            // such bytes before it and becomes U+0120.
            const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
            const unsigned cp = printable ? b : next++;
            std::string s;
            if (cp < 0x80) {
                s += char(cp);
            } else {
                // Two UTF-8 bytes are enough, as the largest code point here is U+0143. U+0120
                // becomes 0xC4 0xA0.
                s += char(0xC0 | (cp >> 6));
                s += char(0x80 | (cp & 0x3F));
            }
            t[b] = s;
        }
        return t;
    }();
    return table;
}

// Goes byte by byte, so a letter of two UTF-8 bytes becomes two symbols, which the merges may join
// again.
std::string to_byte_chars(std::string_view piece) {
    std::string out;
    for (unsigned char b : piece) out += byte_chars()[b];
    return out;
}

// ---- BPE ----

struct Bpe {
    std::unordered_map<std::string, std::int64_t> vocab;
    std::unordered_map<std::string, std::size_t> ranks;  // "a\0b" -> merge rank
    // The id for a symbol that is not in the vocabulary; without one, encode_word leaves such
    // symbols out.
    std::optional<std::int64_t> unk;
    std::string prefix;  // continuing_subword_prefix
    std::string suffix;  // end_of_word_suffix
    bool fuse_unk = false;

    // The zero byte keeps the pair "a", "bc" apart from "ab", "c"; simply joined, both would be
    // "abc".
    static std::string key(const std::string& a, const std::string& b) {
        std::string k = a;
        k += '\0';
        k += b;
        return k;
    }

    // The prefix marks a symbol that does not start its word, so the right-hand one loses it: with
    // the prefix ##, c and ##a give ca, while ##a and ##t give ##at.
    std::string joined(const std::string& a, const std::string& b) const {
        if (!prefix.empty() && b.starts_with(prefix)) return a + b.substr(prefix.size());
        return a + b;
    }

    // Splits the word into characters, merges them by rank and looks up what is left. With the
    // prefix ## and the suffix $, "cat" starts as c, ##a and ##t$, so the vocabulary can tell a
    // word's start and end from its middle. An empty word adds nothing.
    void encode_word(const std::string& word, std::vector<std::int64_t>& out) const {
        std::vector<std::string> symbols;
        for (std::size_t i = 0; i < word.size();) {
            // n grows over the continuation bytes, 10xxxxxx in binary, so a character of several
            // bytes stays one symbol.
            std::size_t n = 1;
            while (i + n < word.size() && (static_cast<unsigned char>(word[i + n]) & 0xC0) == 0x80) ++n;
            std::string s = word.substr(i, n);
            if (i > 0) s = prefix + s;
            i += n;
            if (i == word.size()) s += suffix;
            symbols.push_back(std::move(s));
        }
        // Lowest-ranked adjacent pair first, leftmost on a tie.
        for (;;) {
            // The largest size_t stands for no ranked pair and ends the loop. With the pair a, b
            // ranked 0 and the pair ab, c ranked 1, the symbols a, b, c become ab, c and then abc.
            // A round removes one symbol, so the loop ends.
            std::size_t best = std::numeric_limits<std::size_t>::max(), at = 0;
            for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
                auto it = ranks.find(key(symbols[i], symbols[i + 1]));
                if (it != ranks.end() && it->second < best) best = it->second, at = i;
            }
            if (best == std::numeric_limits<std::size_t>::max()) break;
            symbols[at] = joined(symbols[at], symbols[at + 1]);
            symbols.erase(symbols.begin() + std::ptrdiff_t(at) + 1);
        }
        bool last_unk = false;
        for (const auto& s : symbols) {
            auto it = vocab.find(s);
            if (it != vocab.end()) {
                out.push_back(it->second);
                last_unk = false;
            } else if (unk) {
                // With fuse_unk a run of unknown symbols gives one id. last_unk starts afresh in
                // the next word, so runs are not joined across words.
                if (!(fuse_unk && last_unk)) out.push_back(*unk);
                last_unk = true;
            }
        }
    }
};

// A merge's rank is its place in the list, so the file's order decides which pair is joined first.
Result<Bpe> read_model(const json& j) {
    const std::string type = j.at("type").get<std::string>();
    if (type != "BPE") return failed("unsupported model type " + type);
    // encode_word has neither a byte fallback nor random dropout, so a file that asks for one is
    // refused; a dropout of null or 0 counts as none.
    if (j.value("byte_fallback", false)) return failed("unsupported BPE option byte_fallback");
    if (j.contains("dropout") && !j.at("dropout").is_null() && j.at("dropout").get<double>() != 0.0)
        return failed("unsupported BPE option dropout");
    Bpe bpe;
    for (const auto& [token, id] : j.at("vocab").items()) bpe.vocab.emplace(token, id.get<std::int64_t>());
    auto text_or_empty = [&](const char* name) {
        return j.contains(name) && j.at(name).is_string() ? j.at(name).get<std::string>() : std::string();
    };
    // Read before the merges, because joined needs the prefix to work out what a merge produces.
    bpe.prefix = text_or_empty("continuing_subword_prefix");
    bpe.suffix = text_or_empty("end_of_word_suffix");
    bpe.fuse_unk = j.value("fuse_unk", false);
    if (const std::string unk = text_or_empty("unk_token"); !unk.empty()) {
        auto it = bpe.vocab.find(unk);
        if (it == bpe.vocab.end()) return failed("the unknown token " + unk + " is not in the vocabulary");
        bpe.unk = it->second;
    }
    std::size_t rank = 0;
    for (const auto& m : j.at("merges")) {
        std::string a, b;
        // A merge is written as one string, "a b", or as an array of two. The string must hold
        // exactly one space, or it would be unclear where the left symbol ends.
        if (m.is_string()) {
            const std::string s = m.get<std::string>();
            const auto space = s.find(' ');
            if (space == std::string::npos || s.find(' ', space + 1) != std::string::npos)
                return failed("bad merge \"" + s + "\"");
            a = s.substr(0, space);
            b = s.substr(space + 1);
        } else if (m.is_array() && m.size() == 2) {
            a = m[0].get<std::string>();
            b = m[1].get<std::string>();
        } else {
            return failed("bad merge " + m.dump());
        }
        // This check gives the result of a merge an id, so joining two symbols cannot produce an
        // unknown one.
        if (!bpe.vocab.contains(bpe.joined(a, b)))
            return failed("the merge " + a + " " + b + " is not in the vocabulary");
        // A pair listed twice keeps its first rank, though the count still moves on.
        bpe.ranks.emplace(Bpe::key(a, b), rank++);
    }
    return bpe;
}

// ---- post-processor ----

struct Template {
    std::vector<std::variant<std::monostate, std::vector<std::int64_t>>> items;  // monostate: the text's ids
};

Result<std::pair<std::string, std::int64_t>> read_pair(const json& j) {
    if (!j.is_array() || j.size() != 2) return failed("bad special token " + j.dump());
    return std::pair{j[0].get<std::string>(), j[1].get<std::int64_t>()};
}

// Lays out what surrounds the text's ids. Null and ByteLevel add nothing; with cls 5 and sep 6 the
// items are {5}, the text, {6}, so the ids 8, 9 become 5, 8, 9, 6. From TemplateProcessing the
// form for a single text is read.
Result<Template> read_post_processor(const json& j) {
    Template t;
    if (j.is_null()) {
        t.items.emplace_back(std::monostate{});
        return t;
    }
    const std::string type = j.at("type").get<std::string>();
    if (type == "RobertaProcessing" || type == "BertProcessing") {
        auto cls = read_pair(j.at("cls"));
        auto sep = read_pair(j.at("sep"));
        if (!cls) return core::fail(cls.error());
        if (!sep) return core::fail(sep.error());
        t.items.emplace_back(std::vector<std::int64_t>{cls->second});
        t.items.emplace_back(std::monostate{});
        t.items.emplace_back(std::vector<std::int64_t>{sep->second});
        return t;
    }
    if (type == "TemplateProcessing") {
        const auto& specials = j.at("special_tokens");
        for (const auto& piece : j.at("single")) {
            if (piece.contains("Sequence")) {
                t.items.emplace_back(std::monostate{});
            } else if (piece.contains("SpecialToken")) {
                // This id is a name, a key of special_tokens; the numbers are in that entry's ids,
                // which may list several.
                const std::string id = piece.at("SpecialToken").at("id").get<std::string>();
                if (!specials.contains(id)) return failed("the template names an unknown token " + id);
                t.items.emplace_back(specials.at(id).at("ids").get<std::vector<std::int64_t>>());
            } else {
                return failed("bad template piece " + piece.dump());
            }
        }
        return t;
    }
    if (type == "ByteLevel") {
        t.items.emplace_back(std::monostate{});
        return t;
    }
    return failed("unsupported post_processor type " + type);
}

}  // namespace

// An added token: matched in the text as given, or, when the file marks it
// "normalized", in the normalised text (its own content normalised too).
using AddedTokens = std::vector<std::pair<std::string, std::int64_t>>;  // longest first

// Cuts the tokens out of the text, leftmost and longest first; the text
// between them goes to `plain`, each token's id to `ids`.
template <class Plain>
void split_added(const std::string& text, const AddedTokens& tokens, std::vector<std::int64_t>& ids, Plain&& plain) {
    // from is where the text not yet handed on begins, pos the place being tried. With <b> as
    // token 5, x<b>y calls plain with x, adds 5 and calls plain with y. A token must not be empty,
    // or pos would stop moving.
    std::size_t pos = 0, from = 0;
    while (pos < text.size()) {
        const auto hit = std::find_if(tokens.begin(), tokens.end(),
                                      [&](const auto& t) { return text.compare(pos, t.first.size(), t.first) == 0; });
        if (hit == tokens.end()) {
            ++pos;
            continue;
        }
        if (pos > from) plain(text.substr(from, pos - from));
        ids.push_back(hit->second);
        pos += hit->first.size();
        from = pos;
    }
    if (text.size() > from) plain(text.substr(from));
}

struct Tokenizer::Impl {
    AddedTokens raw_added, normalized_added;
    std::vector<NormalStep> normalizer;
    std::vector<PreStep> pre;
    Bpe bpe;
    Template post;
    Regex gpt2 = *Regex::compile(kGpt2Pattern, false);
    Regex space = *Regex::compile(R"(\s+)", false);
    Regex lead = *Regex::compile(R"(^\s+)", false);
    Regex trail = *Regex::compile(R"(\s+$)", false);

    // Applies the steps in file order, each to the result of the one before. from_json also runs
    // the contents of added tokens through this, so they match text that went through the same
    // steps.
    std::string normalize(std::string text) const {
        for (const auto& step : normalizer) {
            if (auto* n = std::get_if<Normalize>(&step)) {
                text = icu_normalize(text, n->form);
            } else if (std::holds_alternative<Lowercase>(step)) {
                text = icu_lower(text);
            } else if (auto* r = std::get_if<Replace>(&step)) {
                text = r->pattern.replace_all(text, r->content);
            } else if (auto* s = std::get_if<Strip>(&step)) {
                if (s->left) text = lead.replace_all(text, "");
                if (s->right) text = trail.replace_all(text, "");
            }
        }
        return text;
    }

    // Each step works on the pieces left by the one before it. A later ByteLevel step therefore
    // sees the words of an earlier split, not the whole text.
    std::vector<std::string> pre_tokenize(std::string text) const {
        std::vector<std::string> pieces{std::move(text)};
        for (const auto& step : pre) {
            std::vector<std::string> next;
            for (auto& piece : pieces) {
                if (auto* s = std::get_if<Split>(&step)) {
                    for (auto& p : split_pieces(piece, s->pattern, s->behavior, s->invert))
                        next.push_back(std::move(p));
                } else if (auto* b = std::get_if<ByteLevel>(&step)) {
                    // Done before the split, so that the space goes with the first word: "hi yo"
                    // becomes " hi yo" and is cut into " hi" and " yo". It applies per piece, so
                    // after an earlier split the later pieces get a space too.
                    if (b->add_prefix_space && !piece.starts_with(' ')) piece.insert(0, 1, ' ');
                    if (b->use_regex) {
                        // The pattern must see the real text, because its letter and space classes
                        // would judge the replacement characters differently; the bytes are
                        // converted afterwards.
                        for (auto& p : split_pieces(piece, gpt2, Behavior::Isolated, false))
                            next.push_back(to_byte_chars(p));
                    } else if (!piece.empty()) {
                        next.push_back(to_byte_chars(piece));
                    }
                } else {
                    for (auto& p : split_pieces(piece, space, Behavior::Removed, false)) next.push_back(std::move(p));
                }
            }
            pieces = std::move(next);
        }
        return pieces;
    }

    // A text between tokens matched as given: normalised as a whole, then cut
    // at the normalised tokens, the rest split and merged.
    void encode_segment(const std::string& text, std::vector<std::int64_t>& out) const {
        // Words are merged one at a time, so a merge cannot reach across a word boundary or an
        // added token.
        split_added(normalize(text), normalized_added, out, [&](const std::string& plain) {
            for (const auto& word : pre_tokenize(plain)) bpe.encode_word(word, out);
        });
    }
};

Tokenizer::Tokenizer(std::unique_ptr<const Impl> impl) : impl_(std::move(impl)) {}
// Defaulted below the definition of Impl, as unique_ptr needs the complete type to destroy it.
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

// The model is required; the normalizer, pre_tokenizer, post_processor and added_tokens may be
// missing.
Result<Tokenizer> Tokenizer::from_json(std::string_view text) {
    try {
        const json doc = json::parse(text);
        auto impl = std::make_unique<Impl>();
        // Read first, because the contents of normalised tokens go through these steps below.
        if (auto r = read_normalizer(doc.value("normalizer", json()), impl->normalizer); !r)
            return core::fail(r.error());
        if (doc.contains("added_tokens")) {
            for (const auto& t : doc.at("added_tokens")) {
                std::string content = t.at("content").get<std::string>();
                const std::int64_t id = t.at("id").get<std::int64_t>();
                // Without the flag, as the reference library makes a token: special ones are not normalised.
                if (t.value("normalized", !t.value("special", false)))
                    impl->normalized_added.emplace_back(impl->normalize(std::move(content)), id);
                else
                    impl->raw_added.emplace_back(std::move(content), id);
            }
        }
        // split_added takes the first token that fits, so longer ones must come first; equal
        // lengths keep the file's order. Empty contents go after normalising, which can itself
        // empty one.
        for (AddedTokens* tokens : {&impl->raw_added, &impl->normalized_added}) {
            std::stable_sort(tokens->begin(), tokens->end(),
                             [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
            std::erase_if(*tokens, [](const auto& t) { return t.first.empty(); });
        }
        if (auto r = read_pre_tokenizer(doc.value("pre_tokenizer", json()), impl->pre); !r)
            return core::fail(r.error());
        auto bpe = read_model(doc.at("model"));
        if (!bpe) return core::fail(bpe.error());
        impl->bpe = std::move(*bpe);
        auto post = read_post_processor(doc.value("post_processor", json()));
        if (!post) return core::fail(post.error());
        impl->post = std::move(*post);
        return Tokenizer(std::move(impl));
    } catch (const std::exception& e) {
        return failed(e.what());
    }
}

// Errors name the file without its folder. An empty file opens but fails in from_json, as empty
// text is not JSON.
Result<Tokenizer> Tokenizer::from_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return failed("cannot read " + file.filename().string());
    std::ostringstream text;
    text << in.rdbuf();
    if (!in.good() && !in.eof()) return failed("cannot read " + file.filename().string());
    return from_json(text.str());
}

// The ids are neither cut nor padded to a length. Empty text still gets the template's own ids:
// with cls 5 and sep 6 it gives 5, 6.
Result<std::vector<std::int64_t>> Tokenizer::encode(std::string_view raw) const {
    try {
        const std::string text = core::lossy_utf8(raw);
        std::vector<std::int64_t> ids;
        // Tokens matched as given are cut out before anything else sees the text.
        split_added(text, impl_->raw_added, ids, [&](const std::string& plain) { impl_->encode_segment(plain, ids); });

        std::vector<std::int64_t> out;
        for (const auto& item : impl_->post.items) {
            if (std::holds_alternative<std::monostate>(item))
                out.insert(out.end(), ids.begin(), ids.end());
            else
                out.insert(out.end(), std::get<1>(item).begin(), std::get<1>(item).end());
        }
        return out;
    } catch (const std::exception& e) {
        return failed(std::string("cannot encode the text: ") + e.what());
    }
}

}  // namespace vexlo::analysis
