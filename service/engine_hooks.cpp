/*
 * Builds the shell's hook table around this object's validator and a CRL update thread that this
 * object owns and creates only when the start hook runs.
 */
#include "service/engine_hooks.h"

#include "engine/validation/validation_startup.h"

namespace service {

ShellHooks EngineHooks::Make() {
    ShellHooks hooks;
    hooks.validator = &validator_;
    hooks.initialize_validation = [] { return engine::InitializeValidation(); };
    hooks.release_validation = [] { engine::ReleaseValidation(); };
    hooks.start_crl_thread = [this] {
        crl_thread_ = std::make_unique<CRLUpdateThread>(UserContextCache::Instance());
        return crl_thread_->StartCRLUpdateThread();
    };
    // Resetting destroys the thread object, whose destructor stops the thread and joins it.
    hooks.stop_crl_thread = [this] { crl_thread_.reset(); };
    return hooks;
}

}  // namespace service
