// The maker's fixed addresses and texts that the service carries: its web host (the default of
// the WWWHost setting and the receiver of the status datagram), the task-status page and the
// sheet footer's web address and slogan.
#pragma once

namespace vqx {

// The maker's web host: default of WWWHost, named in the settings template's comments, and the
// host that receives the status datagram (which does not follow a changed WWWHost).
inline constexpr const char *kMakerWebHost = "www.zellico.com.au";
// UDP port of the status datagram.
inline constexpr int kStatusPort = 15171;
// The task-status page on the maker's web host (a secure address); the task id follows the key.
inline constexpr const char *kTaskStatusPath = "/orq/m-rfastatus.html?ID=";
// The maker's web address and slogan at the end of the sheet's second footer line.
inline constexpr const char *kFooterMakerText = " www.zellico.com.au - paging that gets crews moving.";

}  // namespace vqx
