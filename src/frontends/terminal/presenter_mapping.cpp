// The presenter's pure functions: colours of an attribute, keys, the state line, the size notice.
#include <algorithm>

#include <curses.h>

#include "machine/pc/keyboard.h"
#include "machine/pc/cp437.h"
#include "frontends/terminal/presenter.h"
#include "machine/pc/text_colours.h"

namespace {

// The pair of light grey on black is pair 0, which the presenter sets to
// those colours; the XOR with 7 puts it there so that 128 (or 64) pairs
// cover every combination, and an 8-colour terminal's 64 pairs suffice.
constexpr int pair_flip = 7;

// One row of the table that translate_function_key searches; the scan code is what follows the 0
// byte in the keyboard queue.
struct ExtendedKey {
    int curses_key;
    uint8_t scan_code;
};

// curses function keys to PC scan codes
constexpr ExtendedKey extended_keys[] = {
    {KEY_UP, scan::up},         {KEY_DOWN, scan::down},       {KEY_LEFT, scan::left},
    {KEY_RIGHT, scan::right},   {KEY_HOME, scan::home},       {KEY_END, scan::end},
    {KEY_PPAGE, scan::page_up}, {KEY_NPAGE, scan::page_down}, {KEY_IC, scan::insert},
    {KEY_DC, scan::del},
};

constexpr uint8_t key_backspace = 8, key_enter = 13, key_ctrl_c = 3, key_ctrl_z = 0x1A, key_delete_char = 0x7F;
constexpr uint8_t scan_ctrl_2 = 3; // the PC sends NUL as the extended key 0, 3

// A plain key is queued as this one byte, an extended key as two: 0 and then its scan code.
TranslatedKey plain(uint8_t code) { return {KeyAction::plain, code}; }
TranslatedKey extended(uint8_t scan_code) { return {KeyAction::extended, scan_code}; }

TranslatedKey translate_function_key(uint32_t value) {
    int key = static_cast<int>(value);
    for (const ExtendedKey& entry : extended_keys)
        if (entry.curses_key == key)
            return extended(entry.scan_code);
    // Relies on F1 to F10 having consecutive scan codes: F3 becomes scan::f1 + 2. Higher function
    // keys end as no key at all.
    if (key >= KEY_F(1) && key <= KEY_F(10))
        return extended(static_cast<uint8_t>(scan::f1 + (key - KEY_F(1))));
    if (key == KEY_BACKSPACE)
        return plain(key_backspace);
    if (key == KEY_ENTER)
        return plain(key_enter);
    if (key == KEY_RESIZE)
        return {KeyAction::resize, 0};
    return {};
}

// The special codes are tested before the general ASCII case, which would otherwise queue them as
// ordinary bytes.
TranslatedKey translate_character(uint32_t value) {
    if (value == key_ctrl_c)
        return {KeyAction::break_request, 0};
    if (value == key_ctrl_z)
        return {KeyAction::suspend, 0}; // the terminal's suspend, never a key of the song
    // a lone 0 in the queue would swallow the next key as its scan code
    if (value == 0)
        return extended(scan_ctrl_2);
    // terminals send DEL for the Backspace key
    if (value == key_delete_char)
        return plain(key_backspace);
    if (value < 0x80)
        return plain(static_cast<uint8_t>(value));
    // Other characters count only if code page 437 has them in its upper half: é (U+00E9) becomes
    // 82h. A result below 80h is dropped.
    int byte = cp437_from_unicode(static_cast<char32_t>(value));
    return byte >= 0x80 ? plain(static_cast<uint8_t>(byte)) : TranslatedKey{};
}

} // namespace

// Tries the richest scheme first and falls back as pairs run short: 16 colours with 128 pairs give
// full16, 16 colours with only 64 pairs give full8, and 8 pairs leave just the foregrounds.
ColourScheme presenter_colour_scheme(bool has_colours, int colours, int pairs) {
    if (!has_colours || colours < 8)
        return ColourScheme::mono;
    if (colours >= 16 && pairs >= dos_colour_count * dos_background_count)
        return ColourScheme::full16;
    if (pairs >= 8 * dos_background_count)
        return ColourScheme::full8;
    return pairs >= 8 ? ColourScheme::foreground8 : ColourScheme::mono;
}

int presenter_pair_count(ColourScheme scheme) {
    switch (scheme) {
    case ColourScheme::full16: return dos_colour_count * dos_background_count;
    case ColourScheme::full8: return 8 * dos_background_count;
    case ColourScheme::foreground8: return 8;
    case ColourScheme::mono: break;
    }
    // Mono uses pair 0 alone, so the loop in setup_colours that starts at pair 1 would define
    // nothing.
    return 1;
}

// The pair numbers made here must match what presenter_pair_colours decodes, so change the two
// together.
CellLook presenter_cell_look(uint8_t attribute, ColourScheme scheme) {
    int foreground = attribute_foreground(attribute);
    int background = attribute_background(attribute);
    CellLook look;
    look.blink = attribute_blink(attribute);
    // Only full16 has pairs for the bright foregrounds. Elsewhere the colour is reduced to its low
    // three bits and bold stands for the lost one: 12 becomes 4 in bold, or just bold in mono.
    look.bold = scheme != ColourScheme::full16 && foreground >= 8;
    switch (scheme) {
    case ColourScheme::full16:
        // Foreground 14 on background 1 is 1 * 16 + 14 = 30, and 30 ^ 7 gives pair 25. Light grey
        // on black is 7 ^ 7 = 0.
        look.pair = static_cast<short>((background * dos_colour_count + foreground) ^ pair_flip);
        break;
    case ColourScheme::full8:
        look.pair = static_cast<short>((background * 8 + (foreground & 7)) ^ pair_flip);
        break;
    case ColourScheme::foreground8:
        look.pair = static_cast<short>((foreground & 7) ^ pair_flip);
        break;
    case ColourScheme::mono:
        look.reverse = background != 0;
        break;
    }
    return look;
}

PairColours presenter_pair_colours(short pair, ColourScheme scheme) {
    // The same XOR undoes itself: pair 25 gives 30 again, which in full16 splits into foreground
    // 30 % 16 = 14 and background 30 / 16 = 1.
    int index = pair ^ pair_flip;
    int foreground = 0, background = 0;
    switch (scheme) {
    case ColourScheme::full16:
        foreground = index % dos_colour_count;
        background = index / dos_colour_count % dos_background_count;
        break;
    case ColourScheme::full8:
        foreground = index % 8;
        background = index / 8 % dos_background_count;
        break;
    case ColourScheme::foreground8:
        foreground = index % 8;
        break;
    case ColourScheme::mono:
        foreground = 7;
        break;
    }
    // Up to here the numbers are DOS colours; curses orders its colours differently, so both are
    // converted.
    return {static_cast<short>(terminal_colour(foreground)),
            static_cast<short>(terminal_colour(background))};
}

// The flag is needed because the two ranges overlap: 258 is KEY_DOWN as a function key but the
// letter Ă as a character.
TranslatedKey presenter_translate_key(bool function_key, uint32_t value) {
    return function_key ? translate_function_key(value) : translate_character(value);
}

SteerKey presenter_steer_key(const TranslatedKey& key) {
    constexpr uint8_t key_escape = 27;
    // Scan codes share values with letters, so the kinds must be kept apart: Page Down is 51h,
    // which as a plain byte is Q and would quit.
    if (key.action == KeyAction::extended) {
        switch (key.code) {
        case scan::page_down: return SteerKey::next;
        case scan::page_up: return SteerKey::previous;
        case scan::left: return SteerKey::back;
        case scan::right: return SteerKey::forward;
        case scan::down: return SteerKey::back_long;
        case scan::up: return SteerKey::forward_long;
        case scan::home: return SteerKey::to_start;
        default: return SteerKey::none;
        }
    }
    // Break, resize and suspend requests have no steering meaning, whatever their code.
    if (key.action != KeyAction::plain)
        return SteerKey::none;
    switch (key.code) {
    case ' ': return SteerKey::pause;
    case 'q': case 'Q': case key_escape: return SteerKey::quit;
    case 'n': case 'N': return SteerKey::next;
    case 'p': case 'P': return SteerKey::previous;
    case '+': case '=': return SteerKey::louder; // = is + without Shift
    case '-': return SteerKey::quieter;
    default: return SteerKey::none;
    }
}

std::string presenter_status_line(const std::string& notice, const std::string& steer, int columns) {
    // A negative width would become a huge size_t, so it is raised to 0 first.
    auto width = static_cast<std::size_t>(std::max(columns, 0));
    std::string line = notice.substr(0, width);
    line.resize(width, ' ');
    if (steer.empty())
        return line;
    std::string right = steer.substr(0, width);
    // With 20 columns and a state of 7 characters, the state starts at 13. A notice of 15 then
    // keeps its first 12 characters and column 12 is blanked; a notice of 12 is left whole. A
    // state as wide as the row hides the notice.
    std::size_t at = width - right.size();
    // a notice that reaches the steering text is cut one blank before it
    if (at > 0 && notice.size() >= at)
        line.replace(at - 1, 1, " ");
    line.replace(at, right.size(), right);
    return line;
}

std::string presenter_size_notice(int columns, int lines) {
    // Both dimensions must fit: 100x40 has columns to spare but still gets the notice.
    if (columns >= screen_columns && lines >= screen_rows)
        return {};
    return "Velkaro needs an 80x50 terminal (this one is " + std::to_string(columns) + "x" +
           std::to_string(lines) + ")";
}
