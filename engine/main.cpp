/*
 * Passes the command line to EngineMain and returns its result.
 */
#include "engine/engine_main.h"

int main(int argc, char** argv) {
    return kelvane::EngineMain(argc, argv);
}
