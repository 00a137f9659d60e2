#include "formats/bank_file.h"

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
};

} // namespace

bool bank_file_read(const uint8_t* data, std::size_t size, GmBank& bank, std::string& why, std::string& notice) {
    for (const BankReader& reader : readers)
        if (reader.recognised(data, size))
            return reader.read(data, size, bank, why, notice);
    why = "not a bank file: it begins as no OP2 bank, WAD or WOPL bank does";
    return false;
}
