// libnftables opened on first use: the firewall's rules are written only by
// a setup that runs as root, so a helper that starts unprivileged, or finds
// the rules current, neither maps nor relocates the library and its five.

#include <nftables/libnftables.h>

#include "common/loading/deferred_library.hpp"

namespace {

tarvo::common::DeferredLibrary libnftables("libnftables.so.1");

}  // namespace

TARVO_DEFERRED_FORWARD(libnftables, nft_ctx_new, nft_ctx*, (uint32_t flags), (flags))
TARVO_DEFERRED_FORWARD(libnftables, nft_ctx_free, void, (nft_ctx * context), (context))
TARVO_DEFERRED_FORWARD(libnftables, nft_ctx_output_set_flags, void, (nft_ctx * context, unsigned int flags),
                       (context, flags))
TARVO_DEFERRED_FORWARD(libnftables, nft_ctx_buffer_output, int, (nft_ctx * context), (context))
TARVO_DEFERRED_FORWARD(libnftables, nft_ctx_get_output_buffer, const char*, (nft_ctx * context), (context))
TARVO_DEFERRED_FORWARD(libnftables, nft_ctx_buffer_error, int, (nft_ctx * context), (context))
TARVO_DEFERRED_FORWARD(libnftables, nft_ctx_get_error_buffer, const char*, (nft_ctx * context), (context))
TARVO_DEFERRED_FORWARD(libnftables, nft_run_cmd_from_buffer, int, (nft_ctx * context, const char* commands),
                       (context, commands))
