// admin_call: the administration pages' one way into the API. The core is locked only
// to copy the address and the client, so administrators' requests hold nothing up.

#include "account/admin_proxy.hpp"
#include "account/admin_rules.hpp"
#include "ipc/commands.hpp"
#include "ipc/dispatch_context.hpp"

namespace vella::ipc {

CommandResult cmd_admin_call(CommandCall& call) {
  account::AdminRequest request{call.args.text("method"), call.args.text("path"), call.args.text("token"),
                                call.args.opt_json("body")};
  if (!account::admin_path_allowed(request.path)) return std::unexpected(std::string(account::kBadAdminPath));
  std::string base;
  http::ClientPtr client;
  {
    auto core = call.ctx.core->lock();
    base = core->rest.base;
    client = core->rest.client;
  }
  return account::send_admin_request(client, base, request);
}

}  // namespace vella::ipc
