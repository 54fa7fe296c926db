// Advice on batching one conversation's inbound messages: merge one entry into the
// batch that the host holds and say when to flush or expire it. Pure; the host keeps
// the batch and the timer.
#pragma once

#include "weixin/types.h"

namespace weixin::batch {

// `current` with `entry` merged in, and the action and delay for the merged batch.
WeixinBatchPlan plan_batch(WeixinBatchState current, const WeixinBatchEntry& entry,
                           const WeixinBatchPolicy& policy);

}  // namespace weixin::batch
