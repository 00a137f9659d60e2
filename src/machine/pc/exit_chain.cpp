/*
 * Each exit procedure is cleared before its call, so one that installs another extends the chain.
 */
#include "machine/pc/exit_chain.h"


void run_exit_chain() {
    while (exit_chain.exit_procedure != nullptr) {
        ExitProcedure procedure = exit_chain.exit_procedure;
        exit_chain.exit_procedure = nullptr;
        procedure();
    }
}

void halt_program(int code) {
    run_exit_chain();
    throw Halt{code};
}
