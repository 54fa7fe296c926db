/*
 * Merges one inbound entry into a conversation's batch and picks the timer action for the merged
 * batch. plan_batch takes the batch by value, folds the entry in through merge, and returns the
 * result with a flush scheduled after the policy delay. It switches to the longer media hold when
 * the batch has media but no text.
 */
#include "weixin/batch.h"

#include "platform/unicode.h"

namespace weixin::batch {
namespace {

// Text is trimmed and joined with newlines, so "hi" plus "  there " gives "hi\nthere", and an
// all-white-space entry adds no empty line. The media and new-conversation flags only ever turn
// on, and non-blank ids are kept in arrival order.
void merge(WeixinBatchState& batch, const WeixinBatchEntry& entry) {
    const std::string_view text = platform::trim_white_space(entry.text);
    if (!text.empty()) {
        if (!batch.text.empty()) batch.text += '\n';
        batch.text += text;
    }
    batch.has_media = batch.has_media || entry.has_media;
    if (!platform::is_blank(entry.message_id)) batch.message_ids.push_back(entry.message_id);
    batch.is_new_conv = batch.is_new_conv || entry.is_new_conv;
}

}  // namespace

WeixinBatchPlan plan_batch(WeixinBatchState current, const WeixinBatchEntry& entry,
                           const WeixinBatchPolicy& policy) {
    merge(current, entry);
    WeixinBatchPlan plan{.state = std::move(current),
                         .action = WeixinBatchAction::schedule_flush,
                         .delay_ms = policy.delay_ms,
                         .emit_pending_media = false};
    // Only media so far: hold it long, then expire it alone or flush it as asked.
    if (plan.state.text.empty() && plan.state.has_media) {
        plan.delay_ms = policy.media_only_hold_ms;
        // With flush_media_only off, a text-less media batch is set to expire and its media is
        // emitted on its own. With it on, the flush stays but waits the media hold.
        if (!policy.flush_media_only) {
            plan.action = WeixinBatchAction::schedule_expire;
            plan.emit_pending_media = true;
        }
    }
    return plan;
}

}  // namespace weixin::batch
