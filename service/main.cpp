#include <memory>
#include <string>
#include <vector>

#include "engine/validation/validation_startup.h"
#include "service/crl_update_thread.h"
#include "service/program.h"

int main(int argc, char** argv) {
    service::EngineValidator validator;
    std::unique_ptr<service::CRLUpdateThread> crl_thread;
    service::ShellHooks hooks;
    hooks.validator = &validator;
    hooks.initialize_validation = [] { return engine::InitializeValidation(); };
    hooks.release_validation = [] { engine::ReleaseValidation(); };
    hooks.start_crl_thread = [&crl_thread] {
        crl_thread =
            std::make_unique<service::CRLUpdateThread>(service::UserContextCache::Instance());
        return crl_thread->StartCRLUpdateThread();
    };
    hooks.stop_crl_thread = [&crl_thread] { crl_thread.reset(); };
    return service::RunProgram(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc),
                               std::move(hooks));
}
