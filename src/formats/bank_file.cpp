#include "formats/bank_file.h"

#include "formats/bank_op2.h"

namespace {

struct BankReader {
    bool (*recognised)(const uint8_t* data, std::size_t size);
    bool (*read)(const uint8_t* data, std::size_t size, GmBank& bank, std::string& why);
};

const BankReader readers[] = {
    {bank_op2_recognised, bank_op2_read},
};

} // namespace

bool bank_file_read(const uint8_t* data, std::size_t size, GmBank& bank, std::string& why) {
    for (const BankReader& reader : readers)
        if (reader.recognised(data, size))
            return reader.read(data, size, bank, why);
    why = "not a bank file: it begins as no OP2 bank or WAD does";
    return false;
}
