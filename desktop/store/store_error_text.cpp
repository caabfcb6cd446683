/*
 * Forwards to the store's debug formatter, so both give identical text.
 */
#include "desktop/store/store_error_text.hpp"

#include "store/error_debug.hpp"

namespace tarvo::desktop {

std::string store_error_diagnostic(const store::StoreError& error) { return store::store_error_debug(error); }

}  // namespace tarvo::desktop
