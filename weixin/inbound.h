// One inbound iLink message as an envelope: sender, chat, conversation key, text, media
// and the admission decision of the channel's policies. Pure; never fails (an unusable
// message is an envelope that is not admitted, with a skip reason).
#pragma once

#include "platform/json.h"
#include "weixin/types.h"

namespace weixin::inbound {

WeixinInboundEnvelope normalize_inbound(const platform::Json& message, const WeixinConfig& config);

}  // namespace weixin::inbound
