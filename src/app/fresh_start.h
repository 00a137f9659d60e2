// Every module of the player back to its state at program start, so that a
// song played after another runs exactly as if it were the only one.
#pragma once

// Leaves alone what belongs to the whole run: the terminal, pending
// signals, the messages held for after the screen, the sound stream's
// settings and the files of earlier songs (already closed).
void fresh_start();
