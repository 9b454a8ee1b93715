/*
 * Passes every argument after the program's own path (none is skipped when argc is zero) to
 * RunProgram, together with hooks from an engine object that lives for the whole run.
 */
#include <string>
#include <vector>

#include "service/engine_hooks.h"
#include "service/program.h"

int main(int argc, char** argv) {
    service::EngineHooks engine;
    return service::RunProgram(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc),
                               engine.Make());
}
