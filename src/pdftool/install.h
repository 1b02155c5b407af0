// Installation values of the PDF tool: the maker's web host and the addresses its settings
// template carries. One place, so an installation changes them here only.
#pragma once

namespace vqx {

// The maker's web host: update check, downloads, the reference lists (through WWWHost) and the
// task-status link of the QR code.
inline constexpr const char *kMakerWebHost = "www.zellico.com.au";
// The maker's address for debug alerts and the organisation's headquarters address.
inline constexpr const char *kMakerAlertEmail = "support@zellico.com.au";
inline constexpr const char *kHQEmail = "hq@orq.org.au";

}  // namespace vqx
