// Builders of the outbound iLink calls: a text reply, a media reply, and the request
// for an upload URL. They only build (the transport adds headers and "base_info") and
// never fail; strings are used as the caller gives them.
#pragma once

#include <optional>
#include <string>

#include "platform/json.h"
#include "weixin/types.h"

namespace weixin::send {

inline constexpr std::uint64_t kSendTimeoutMs = 15000;

WeixinTransportRequest build_text_message_request(const WeixinConfig& config,
                                                  const std::string& to_user_id,
                                                  const std::string& text,
                                                  const std::optional<std::string>& context_token,
                                                  const std::string& client_id);

// `item` is placed in "item_list" as it is, null included.
WeixinTransportRequest build_media_message_request(const WeixinConfig& config,
                                                   const std::string& to_user_id,
                                                   const platform::Json& item,
                                                   const std::optional<std::string>& context_token,
                                                   const std::string& client_id);

// The eight upload keys read from `upload`, each with its default when not supplied.
WeixinTransportRequest build_upload_url_request(const WeixinConfig& config,
                                                const platform::Json& upload);

}  // namespace weixin::send
