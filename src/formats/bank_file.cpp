/*
 * Asks each entry of a reader table in turn whether it knows the bytes, and gives the input to the
 * first that says yes. That reader's answer is final: a damaged bank of a known kind fails with
 * its own reason, and no later entry is tried. A helper words the notice about instruments taken
 * from the default bank.
 */
#include "formats/bank_file.h"

#include "formats/bank_ibk.h"
#include "formats/bank_op2.h"
#include "formats/bank_wopl.h"

namespace {

struct BankReader {
    bool (*recognised)(const uint8_t* data, std::size_t size);
    bool (*read)(const uint8_t* data, std::size_t size, GmBank& bank, std::string& why, std::string& notice);
};

// An OP2 bank holds every instrument: it has nothing to tell.
bool read_op2(const uint8_t* data, std::size_t size, GmBank& bank, std::string& why, std::string& notice) {
    notice.clear();
    return bank_op2_read(data, size, bank, why);
}

const BankReader readers[] = {
    {bank_op2_recognised, read_op2},
    {bank_wopl_recognised, bank_wopl_read},
    {bank_ibk_recognised, bank_ibk_read},
    {bank_ail_recognised, bank_ail_read}, // last: it has no header, only a layout
};

} // namespace

bool bank_file_read(const uint8_t* data, std::size_t size, GmBank& bank, std::string& why, std::string& notice) {
    for (const BankReader& reader : readers)
        if (reader.recognised(data, size))
            return reader.read(data, size, bank, why, notice);
    // Here only the reason is written; bank and notice keep what the caller put in them.
    why = "not a bank file: it begins as no OP2 bank, WAD, WOPL or IBK bank does, "
          "nor is it laid out as an AIL timbre library";
    return false;
}

std::string bank_missing_notice(int programs, int drums) {
    std::string text;
    if (programs > 0)
        text = std::to_string(programs) + (programs == 1 ? " program" : " programs");
    // The joining word needs both parts: 0 and 1 give "1 drum", 3 and 2 give "3 programs and 2
    // drums".
    if (drums > 0)
        text += (text.empty() ? "" : " and ") + std::to_string(drums) + (drums == 1 ? " drum" : " drums");
    return text.empty() ? "" : "it lacks " + text + ": the default bank's play for them";
}
