// Exit-procedure chain and program end.
#pragma once

using ExitProcedure = void (*)();

struct ExitChainState {
    ExitProcedure exit_procedure = nullptr;
};
extern ExitChainState& exit_chain; // a member of the machine

// Thrown by halt_program after the chain has run; main() catches it and
// returns the code, so every way out stays testable in-process.
struct Halt {
    int code;
};

// While an exit procedure is set: take it, clear it, call it.
void run_exit_chain();

// Runs the exit chain, then unwinds to main() with the code.
[[noreturn]] void halt_program(int code);
