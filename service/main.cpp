#include <string>
#include <vector>

#include "engine/validation/validation_startup.h"
#include "service/program.h"

int main(int argc, char** argv) {
    service::EngineValidator validator;
    service::ShellHooks hooks;
    hooks.validator = &validator;
    hooks.initialize_validation = [] { return engine::InitializeValidation(); };
    hooks.release_validation = [] { engine::ReleaseValidation(); };
    return service::RunProgram(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc),
                               std::move(hooks));
}
