/*
 * Puts the fixed prefix before the system's text in one general store error.
 */
#include "desktop/background/doc_metadata_errors.hpp"

namespace tarvo::desktop {

store::StoreError err_context_pool(std::string_view os_error) {
  return store::StoreError::other(std::string(kContextPoolPrefix) + std::string(os_error));
}

}  // namespace tarvo::desktop
