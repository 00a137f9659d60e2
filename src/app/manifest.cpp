/*
 * Writes manifest entries as one-line JSON objects and reads such lines back. Writing goes from
 * manifest_song_members, which makes the middle of the object, to manifest_line, which closes it
 * around the input and the time taken. Reading goes through Reader, a recursive descent over a
 * single position that builds a Json tree, from which manifest_parse_line takes the members it
 * needs and checks their kinds. Both sides share one escape for bytes that are not valid UTF-8, so
 * a path of any bytes survives the round trip.
 */
#include "app/manifest.h"

#include <cstdio>

namespace {

// The length of the valid UTF-8 character at `at`, 0 when the byte starts none.
std::size_t utf8_length(const std::string &text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<uint8_t>(text[i]); };
    uint8_t lead = byte(at);
    // C0 and C1 could only begin overlong forms, and F5 to FF code points past U+10FFFF, so they
    // start no character; neither do the continuation bytes 80 to BF.
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                         : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
    uint8_t second = length > 1 ? byte(at + 1) : 0;
    // overlong forms, surrogates and code points past U+10FFFF are no characters
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second > 0x8F))
        return 0;
    return length;
}

std::string hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "\\u%04x", value);
    return text;
}

// --- reading: a small JSON reader, enough for the manifest's own lines ---

struct Json {
    enum Kind { null, boolean, number, string, array, object } kind = null;
    std::string text; // a string's bytes, a number's digits
    // an object's keys and values side by side: a vector may hold the type
    // it is a member of, a pair may not
    std::vector<std::string> keys;
    // values[i] belongs to keys[i]; both grow together in Reader::object.
    std::vector<Json> values;
    std::vector<Json> items;
    // The first of several equal keys wins. Null when the key is absent or the value is no object,
    // since keys is then empty; the pointer holds as long as the tree is unchanged.
    const Json *member(const std::string &name) const {
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == name)
                return &values[i];
        return nullptr;
    }
};

// at is the next unread byte. Apart from take, a method that returns false may leave it and the
// output halfway, so the first failure must end the whole parse. text is a reference and must
// outlive the reader.
struct Reader {
    const std::string &text;
    std::size_t at = 0;
    int depth = 0;

    // A newline is not skipped, because an entry is a single line.
    void skip_space() {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r'))
            ++at;
    }
    bool take(char c) {
        skip_space();
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    bool hex_digits(unsigned &value) {
        if (at + 4 > text.size())
            return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            char c = text[at++];
            int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0)
                return false;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        return true;
    }
    static void append_utf8(std::string &out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    bool escape(std::string &out) {
        if (at >= text.size())
            return false;
        char c = text[at++];
        // The two strings run in step: a character found at place i of the first stands for the
        // one at place i of the second.
        const char *plain = "\"\\/bfnrt", *meant = "\"\\/\b\f\n\r\t";
        for (int i = 0; plain[i] != 0; ++i)
            if (c == plain[i]) {
                out += meant[i];
                return true;
            }
        unsigned code = 0;
        if (c != 'u' || !hex_digits(code))
            return false;
        // json_string writes the lone byte E9 as DCE9, and DCE9 - DC00 gives E9 back. This must
        // come before the surrogate checks, which refuse a low half on its own.
        if (code >= 0xDC80 && code <= 0xDCFF) { // a byte that was no character
            out += static_cast<char>(code - 0xDC00);
            return true;
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
            unsigned low = 0;
            if (at + 2 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
                return false;
            at += 2;
            if (!hex_digits(low) || low < 0xDC00 || low > 0xDFFF)
                return false;
            // D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
            return false;
        }
        append_utf8(out, code);
        return true;
    }
    bool string(std::string &out) {
        if (!take('"'))
            return false;
        while (at < text.size()) {
            char c = text[at++];
            if (c == '"')
                return true;
            // json_string escapes control characters, so a raw one cannot come from a line it
            // wrote.
            if (static_cast<uint8_t>(c) < 0x20)
                return false;
            if (c != '\\')
                out += c;
            else if (!escape(out))
                return false;
        }
        return false;
    }
    bool value(Json &out) {
        // The limit bounds the recursion, so a line of thousands of opening brackets fails at the
        // seventeenth level and cannot use up the stack.
        if (++depth > 16)
            return false;
        skip_space();
        bool read = at < text.size() && element(out);
        --depth;
        return read;
    }
    bool literal(const char *word) {
        std::string expected(word);
        if (text.compare(at, expected.size(), expected) != 0)
            return false;
        at += expected.size();
        return true;
    }
    bool element(Json &out) {
        char c = text[at];
        if (c == '"') {
            out.kind = Json::string;
            return string(out.text);
        }
        if (c == '{')
            return object(out);
        if (c == '[')
            return list(out);
        if (c == 'n')
            return literal("null");
        if (c == 't' || c == 'f') {
            out.kind = Json::boolean;
            return literal(c == 't' ? "true" : "false");
        }
        out.kind = Json::number;
        std::size_t start = at;
        // Only gathers the characters a number may have, without checking their order;
        // whole_number is strict about the ones that are used.
        while (at < text.size() && std::string("+-0123456789.eE").find(text[at]) != std::string::npos)
            ++at;
        out.text = text.substr(start, at - start);
        // Nothing gathered means the character starts no value, which is also how a comma before a
        // list's closing bracket fails.
        return at > start;
    }
    bool list(Json &out) {
        out.kind = Json::array;
        ++at;
        if (take(']'))
            return true;
        do {
            out.items.emplace_back();
            if (!value(out.items.back()))
                return false;
        } while (take(','));
        return take(']');
    }
    bool object(Json &out) {
        out.kind = Json::object;
        ++at;
        if (take('}'))
            return true;
        do {
            std::string key;
            Json member;
            if (!string(key) || !take(':') || !value(member))
                return false;
            out.keys.push_back(std::move(key));
            out.values.push_back(std::move(member));
        } while (take(','));
        return take('}');
    }
};

bool whole_number(const Json *value, uint64_t &out) {
    if (value == nullptr || value->kind != Json::number || value->text.empty())
        return false;
    out = 0;
    for (char c : value->text) {
        // The bound is 1844674407370955160, so out * 10 + 9 cannot overflow. The six highest
        // 64-bit values are refused, along with signs, fractions and exponents.
        if (c < '0' || c > '9' || out > (UINT64_MAX - 9) / 10)
            return false;
        out = out * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

bool text_of(const Json *value, std::string &out) {
    if (value == nullptr || value->kind != Json::string)
        return false;
    out = value->text;
    return true;
}

} // namespace

std::string json_string(const std::string &bytes) {
    std::string out = "\"";
    for (std::size_t at = 0; at < bytes.size();) {
        auto byte = static_cast<uint8_t>(bytes[at]);
        std::size_t length = utf8_length(bytes, at);
        if (length == 0) {
            out += hex4(0xDC00u + byte);
            // Moves on by one byte only, as the next may start a valid character.
            ++at;
            continue;
        }
        if (byte == '"' || byte == '\\')
            out += std::string("\\") + static_cast<char>(byte);
        else if (byte == '\n')
            out += "\\n";
        else if (byte == '\t')
            out += "\\t";
        else if (byte < 0x20)
            out += hex4(byte);
        else
            out.append(bytes, at, length);
        at += length;
    }
    return out + "\"";
}

// Gives the members without the braces, for manifest_line to place. Each sha256 goes in unescaped,
// so it must hold no quote or backslash.
std::string manifest_song_members(const std::vector<ManifestOutput> &outputs, uint64_t length_ms,
                                  uint64_t clipped_samples, const std::vector<std::string> &notices,
                                  const std::string &outcome, const std::string &error) {
    std::string text = "\"outputs\":[";
    for (std::size_t i = 0; i < outputs.size(); ++i)
        text += std::string(i == 0 ? "{" : ",{") + "\"path\":" + json_string(outputs[i].path) +
                ",\"size\":" + std::to_string(outputs[i].size) + ",\"sha256\":\"" + outputs[i].sha256 + "\"}";
    text += "],\"length_ms\":" + std::to_string(length_ms) + ",\"clipped_samples\":" + std::to_string(clipped_samples) +
            ",\"notices\":[";
    for (std::size_t i = 0; i < notices.size(); ++i) {
        if (i > 0)
            text += ',';
        text += json_string(notices[i]);
    }
    return text + "],\"outcome\":" + json_string(outcome) + ",\"error\":" + json_string(error);
}

// song_members must not be empty or have a comma at either end, since commas are put on both sides
// of it. The closing newline is what marks the line as whole when batch_resume reads it.
std::string manifest_line(const std::string &input, const std::string &input_sha256,
                          const std::string &song_members, uint64_t wall_ms) {
    std::string hash = input_sha256.empty() ? "null" : "\"" + input_sha256 + "\"";
    return "{\"input\":" + json_string(input) + ",\"input_sha256\":" + hash + "," + song_members +
           ",\"wall_ms\":" + std::to_string(wall_ms) + "}\n";
}

// Takes the line without its newline. Members it does not use, such as length_ms, may be absent or
// of another kind. entry may be partly filled when it returns false.
bool manifest_parse_line(const std::string &line, ManifestEntry &entry) {
    Reader reader{line};
    Json root;
    if (!reader.value(root) || root.kind != Json::object)
        return false;
    reader.skip_space();
    // Text after the closing brace, such as a second object run onto the line, makes it invalid.
    if (reader.at != line.size())
        return false;
    entry = {};
    const Json *hash = root.member("input_sha256");
    const Json *outputs = root.member("outputs");
    if (!text_of(root.member("input"), entry.input) || !text_of(root.member("outcome"), entry.outcome) ||
        hash == nullptr || outputs == nullptr || outputs->kind != Json::array)
        return false;
    // A null hash leaves input_sha256 empty, and batch_resume then does not pass the song over.
    if (hash->kind != Json::null && !text_of(hash, entry.input_sha256))
        return false;
    for (const Json &item : outputs->items) {
        ManifestOutput output;
        if (!text_of(item.member("path"), output.path) || !whole_number(item.member("size"), output.size) ||
            !text_of(item.member("sha256"), output.sha256))
            return false;
        entry.outputs.push_back(output);
    }
    return true;
}
