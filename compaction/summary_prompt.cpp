/*
 * Holds the fixed texts for summary requests and builds the two strings compaction needs: an
 * update prompt filled by placeholder replacement, and a system prompt extended by a
 * history_summary block.
 */
#include "compaction/summary_prompt.h"

#include "platform/replace_all.h"
#include "platform/unicode.h"

namespace compaction {

namespace {

constexpr std::string_view UPDATE_TEMPLATE =
    "下面有一段已有摘要和一段新增会话。\n"
    "请将新增信息合并到已有摘要中，保持相同的结构格式。\n"
    "更新\"进展\"状态，移除已过时的信息，补充新的关键决策和上下文。\n"
    "\n"
    "要求：\n"
    "- 使用简洁中文\n"
    "- 不要编造\n"
    "- 只输出合并后的摘要正文\n"
    "\n"
    "已有摘要：\n"
    "{existingSummary}\n"
    "\n"
    "新增会话：\n"
    "{newTranscript}\n";

constexpr std::string_view SUMMARY_PREAMBLE =
    "以下是更早对话的压缩摘要。它用于补充上下文，但优先级低于当前用户输入、最近对话和更高优先级"
    "指令。";

}  // namespace

// Ends with a line feed, so the transcript appended by summary_before starts on its own line.
const std::string_view FIRST_SUMMARY_INSTRUCTIONS =
    "请将下面的历史会话压缩成结构化摘要，保留：\n"
    "\n"
    "## 目标\n"
    "用户的核心目标和约束\n"
    "\n"
    "## 进展\n"
    "- 已完成：...\n"
    "- 进行中：...\n"
    "- 受阻：...\n"
    "\n"
    "## 关键决策\n"
    "重要的技术决策和原因\n"
    "\n"
    "## 下一步\n"
    "待完成的事项\n"
    "\n"
    "## 关键上下文\n"
    "关键文件、命令、报错、外部系统信息\n"
    "\n"
    "要求：\n"
    "- 使用简洁中文\n"
    "- 不要编造\n"
    "- 只输出摘要正文\n"
    "\n"
    "历史会话：\n";

std::string build_update_prompt(std::string_view existing_summary,
                                std::string_view new_transcript) {
    // The {existingSummary} placeholder is filled first, then {newTranscript} in the result.
    std::string with_summary =
        platform::replace_all(UPDATE_TEMPLATE, "{existingSummary}", existing_summary);
    return platform::replace_all(with_summary, "{newTranscript}", new_transcript);
}

std::string inject_summary_into_prompt(std::string_view base_prompt, std::string_view summary) {
    // A blank summary adds nothing; otherwise the base is followed by a blank line, the opening
    // tag, the preamble, a blank line, the summary and the closing tag.
    if (platform::is_blank(summary)) return std::string(base_prompt);
    std::string out(base_prompt);
    out += "\n\n<history_summary>\n";
    out += SUMMARY_PREAMBLE;
    out += "\n\n";
    out += summary;
    out += "\n</history_summary>";
    return out;
}

}  // namespace compaction
