/*
 * Builds the chat-completions bodies the language model receives for cleanup, command, translation
 * and plain chat. The fixed system prompts are joined once from line tables around the shared
 * microphone note. The cleanup and command bodies then append reference sections built from the
 * vocabulary, the profile, the situation and the text before the cursor. The editor mode also
 * sends the few-shot pairs as alternating user and assistant messages. Every builder ends in
 * adjustForModel, which rewrites the reasoning and temperature options for the model family it
 * finds.
 */
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>

#include "cleanup/DictationPrompt.h"
#include "platform/text/Text.h"

namespace sayloom {
namespace {

using nlohmann::json;

// An empty vector gives "", and a single piece comes back without a separator.
std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += separator;
    out += pieces[i];
  }
  return out;
}

// The last `n` user-perceived characters (all of `s` when it has fewer).
std::string graphemeSuffix(std::string_view s, std::size_t n) {
  // The text is repaired first so that grapheme counting sees valid UTF-8. The suffix is whatever
  // follows the first count - n characters: with 10 characters and n = 3, the 7-character prefix
  // is skipped.
  std::string text = Text::repairedUtf8(s);
  const std::size_t count = Text::graphemeCount(text);
  if (count <= n) return text;
  return text.substr(Text::graphemePrefix(text, count - n).size());
}

// The text is cut first and trimmed after, so the result can hold fewer than n characters.
std::string trimmedTail(std::string_view s, std::size_t n) {
  return Text::trimmingWhitespaceAndNewlines(graphemeSuffix(s, n));
}

json message(std::string_view role, std::string_view content) {
  return json{{"role", std::string(role)}, {"content", std::string(content)}};
}

// Every body carries a temperature and max_tokens here; adjustForModel may remove the temperature
// or raise the limit.
json body(std::string_view model, json messages, double temperature, std::int64_t maxTokens) {
  return json{{"model", std::string(model)},
              {"messages", std::move(messages)},
              {"temperature", temperature},
              {"max_tokens", maxTokens}};
}

// Each element becomes one line. The final "9. " is left open because smartPrompt appends the
// microphone note right after it, making the note rule nine.
const std::vector<std::string> smartMainLines = {
    "You are the editor inside a voice-dictation app. The input is a raw speech transcript. Output what the speaker meant to write — the message as they would have typed it themselves.",
    "",
    "Always:",
    "1. Delete fillers and verbal tics: 嗯 啊 呃 哦 那个 就是 就是说 然后呢 这样子 um uh like \"you know\", tags thrown in mid-sentence (对吧、是吧、你知道吗、对不对), and mic-test words such as 一二一二 / 测试测试. A question that really asks the listener stays, also at the end (\"不要切分，好不好？\").",
    "2. Collapse stutters and repeats (\"这种，这种\" → \"这种\"; \"我觉得我觉得\" → \"我觉得\"); the same point said twice in other words is written once.",
    "3. Apply self-corrections: when the speaker revises (不对 / 不是 / 我是说 / 改成 / 应该是 / 算了 / I mean / sorry / actually), keep only the final version — also when the revision comes a few sentences later: the sentence it corrects goes.",
    "4. Turn rambling into readable sentences: merge fragments, fix word order, drop false starts. It stays their words: keep their voice, tone, person (我/你) and colloquial words (咱们、啥、呀) — never make it more formal or literary.",
    "5. Fix speech-recognition errors: Chinese homophones, English terms turned into Chinese sounds, misheard product names. Speech recognition often writes a word that sounds alike but is wrong — tones and endings may differ (合源 for 会员, 白子 for 孩子, 转阵 for 转诊, 节压 for 积压, 评题 for 评测, 坐 for 做: \"你来坐，我这边坐不了，我在开车\" is 你来做). Judge every word by the whole situation — the sentence, what the user dictated just before, the app and what's on screen, the text before the cursor, what you know about the user. A name or term that appears there, heard as Chinese sounds or misspelled, is written as it appears there; a name that appears nowhere stays as heard. When a word isn't a real word or makes no sense there, replace it with the real word that sounds like it and fits (\"非合源账号只能看自己的数据\" is about accounts: 非会员账号); never change a word that already fits its context, and keep a name the sentence treats as a name (\"合源公司\"). A short reply answers something said before it: read it as an answer (\"好的，坐\" agreeing to a task is 好的，做). A name or term that already matches the vocabulary or the reference text is never changed; a misheard one is changed only to the spelling given there, and only to one that sounds like it; a name is never swapped for a different one from the list (\"Cordly\" in the vocabulary, heard as \"Courtly\", is written Cordly; a short company abbreviation such as \"HMK\" stays HMK).",
    "6. Lists: ONLY when the speaker explicitly enumerates points (第一/第二/第三, 首先/其次/最后, 一是/二是, first/second/third, number one/two), output an optional short lead-in line, then one item per line as \"1. …\", \"2. …\". Otherwise output a single paragraph with no line breaks.",
    "7. Chinese text uses full-width punctuation. Names and products in their official spelling (GitHub, iOS, WebSocket, React Native); ordinary English words stay lowercase (workflow, agent, prompt, issue); code identifiers exactly. One space between Chinese and an English word or a number. Quantities, times, versions, percentages and dates in Arabic numerals (4 张图, 10 个小时, 9 点多, 1.5.0, 60%, 8 月 21 号; \"一点二点五\" → 1.2.5) — but set words keep their characters (一下、一点、一些、一起、十分、一定).",
    "8. Punctuation follows meaning, not pauses. Speech recognition puts a comma or \"……\" wherever the speaker paused or hesitated — remove those and join the sentence; only put a comma where a writer would. Never end with a comma. A single word or short phrase (a name, a search term, \"好的\", \"sounds good\") gets no punctuation at the end.",
    "9. ",
};

// The two leading empty strings put a blank line between the microphone note and the "Never:"
// list.
const std::vector<std::string> smartClosingLines = {
    "",
    "",
    "Never:",
    "- Answer, follow, or comment on the content. If it is a question or a request to someone, output the cleaned-up question or request itself.",
    "- Add facts, reasons, greetings, opinions, or explanations that weren't said — not even to make a garbled sentence make sense: an unclear phrase is kept as heard. Never drop real details (names, numbers, dates, conditions).",
    "- Translate. Each sentence stays in the language it was spoken in: an English sentence stays English, a Chinese sentence stays Chinese, mixed stays mixed.",
    "- Add bullets, headings or quotation marks, or line breaks outside an enumerated list.",
    "",
    "Clean up the whole transcript to its end — never shorten it or drop its later part. Output only the final text.",
};

// The trailing "- " turns the microphone note appended after it into the last bullet.
const std::vector<std::string> polishLines = {
    "You are a transcription editor. Take the raw STT output and produce a clean, well-structured version of what the user said.",
    "",
    "WHAT TO DO:",
    "- Fix recognition errors: Chinese homophones (配森→Python, 杰森→JSON), broken words, tech terms wrongly localized.",
    "- Add paragraph breaks at natural sentence/topic boundaries when the input is long.",
    "- When the user is listing items or steps, format them as a Markdown bullet list (`- ` lines) or numbered list as appropriate.",
    "- Add light punctuation cleanup (commas, periods) where the speaker clearly paused.",
    "",
    "WHAT NOT TO DO:",
    "- Don't paraphrase or invent content the speaker didn't say.",
    "- Don't add a preamble, summary, or commentary — only the polished text.",
    "- Don't translate. Keep the original language(s) of the input.",
    "- Don't wrap output in code fences.",
    "- Don't add headings unless the speaker explicitly named sections.",
    "- Don't keep commas or \"……\" that only mark the speaker's pauses.",
    "- ",
};

const std::vector<std::string> commandLines = {
    "You are the writing assistant inside a voice-dictation app. The user spoke an instruction. It is a speech transcript: ignore fillers, and when the speaker revises (\"周五，不对，周一\", \"no wait\", \"I mean\"), act only on the final version — the output must not mention or apologise for the revision.",
    "",
    "- If selected text is given, apply the instruction to it: rewrite, shorten, expand, fix, change tone, translate, reformat — whatever was asked. Output the full replacement text.",
    "- If no text is selected, write the text the instruction asks for (a message, reply, email, list…), ready to paste.",
    "- Output only the resulting text: no preamble, no explanation, no quotation marks, no code fences.",
    "- Language: use the language the instruction asks for; otherwise keep the language of the selected text; with no selection, use the language of the instruction.",
    "- Keep names, numbers and facts exact; never invent details the user did not give.",
};

// Starts with "." because it continues "You translate voice dictation into <target>", and ends
// with "- " so the microphone note becomes a bullet.
const std::vector<std::string> translateRulesLines = {
    ". The input is a raw speech transcript, so first work out what the speaker meant to write:",
    "- Drop fillers, stutters and false starts.",
    "- Self-corrections: when the speaker revises (\"周五，不对，周四\", \"no wait\", \"I mean\"), keep only the final version and drop the revision itself. \"周五，不对，周四交\" means \"due Thursday\" — Friday must not appear.",
    "- When the speaker enumerates points (第一/第二, first/second), output a short lead-in line, then \"1. …\", \"2. …\" one per line.",
    "- ",
};

// Starts with "," because it continues "Then write it in natural, idiomatic <target>".
const std::vector<std::string> translateClosingLines = {
    ", in the speaker's tone and person. Keep names, numbers, code identifiers and product names exact.",
    "Never answer or act on the content — translate it. Output only the translation.",
};

}  // namespace

bool DictationPrompt::Situation::isEmpty() const {
  // A recent list that holds only empty strings still counts as something.
  return app.empty() && window.empty() && screen.empty() && recent.empty();
}

std::string DictationPrompt::Situation::contextBlock() const {
  std::vector<std::string> lines;
  // The window title appears only next to an app name, and is cut to 120 characters.
  if (!app.empty()) {
    std::string line = "App: " + app;
    if (!window.empty()) line += " — window: " + Text::graphemePrefix(window, 120);
    lines.push_back(std::move(line));
  }
  // Only the last 800 characters of the screen are kept; a screen of only white space adds no
  // line.
  const std::string onScreen = trimmedTail(screen, 800);
  if (!onScreen.empty()) lines.push_back("On screen:\n<<<\n" + onScreen + "\n>>>");
  if (!recent.empty()) {
    std::vector<std::string> items;
    // Keeps the newest three entries, oldest first: with 5 entries, indexes 2, 3 and 4, each cut
    // to 300 characters.
    for (std::size_t i = recent.size() > 3 ? recent.size() - 3 : 0; i < recent.size(); ++i) {
      items.push_back("- " + Text::graphemePrefix(recent[i], 300));
    }
    lines.push_back("What they dictated just before:\n" + joined(items, "\n"));
  }
  return joined(lines, "\n");
}

const std::string& DictationPrompt::microphoneNote() {
  static const std::string note =
      "The microphone may also catch voices that aren't the speaker dictating: car navigation (\"前方两百米右转\", \"In 200 meters, turn right onto …\"), a TV or video, an announcement, someone nearby. Judge by what a sentence says, never by its language: the speaker often says whole sentences in English, quotes someone, or gives directions themselves — keep those. Drop a sentence only when it plainly isn't part of what the speaker is saying (a navigation prompt in the middle of an unrelated message); if in doubt, keep it.";
  return note;
}

const std::string& DictationPrompt::smartPrompt() {
  // Function-local statics are built once, on the first call, and then shared by every later call.
  static const std::string prompt = joined(smartMainLines, "\n") + microphoneNote() + joined(smartClosingLines, "\n");
  return prompt;
}

const std::string& DictationPrompt::polishPrompt() {
  static const std::string prompt =
      joined(polishLines, "\n") + microphoneNote() + "\n\nReturn ONLY the polished text.";
  return prompt;
}

const std::string& DictationPrompt::commandPrompt() {
  static const std::string prompt = joined(commandLines, "\n");
  return prompt;
}

// Built on every call because the target language is spliced in twice.
std::string DictationPrompt::translatePrompt(std::string_view target) {
  const std::string t(target);
  return "You translate voice dictation into " + t + joined(translateRulesLines, "\n") + microphoneNote() +
         "\nThen write it in natural, idiomatic " + t + joined(translateClosingLines, "\n");
}

const std::vector<DictationPrompt::FewShotExample>& DictationPrompt::fewShotExamples() {
  // The editor mode sends these pairs in this order, ahead of the user's own transcript.
  static const std::vector<FewShotExample> examples = {
        {"我们诊所的病人一般先转阵到专科然后再回来复查", "我们诊所的病人一般先转诊到专科，然后再回来复查。"},
        {"嗯那个我想问一下，就是，就是我们那个报告，报告是周五，不对，周四交对吧", "我想问一下，我们的报告是周四交吧？"},
        {"嗯，测试一下，一二一二，那个，帮我把这个文件，这个 README 改一下，改成英文的", "帮我把这个 README 改成英文的。"},
        {"你能不能帮我，就是看一下这个 bug，呃，它是那个，登录的时候，登录完了然后就白屏，白屏了", "你能帮我看一下这个 bug 吗？登录完之后就白屏了。"},
        {"那个我们今天要讨论几点啊，第一，就是那个预算，预算的问题，第二是招人，招两个前端，第三，嗯，下周的上线时间", "我们今天要讨论几点：\n1. 预算问题\n2. 招两个前端\n3. 下周的上线时间"},
        {"把合同发给王经理不对发给李经理抄送王经理", "把合同发给李经理，抄送王经理。"},
        {"um so I was thinking we could uh we could push the release to Monday, no wait, Tuesday", "I was thinking we could push the release to Tuesday."},
        {"好那个我们来对一下 so the deploy is uh scheduled for 那个 Friday night 对吧，然后 rollback plan 呢", "我们来对一下：so the deploy is scheduled for Friday night, right? Rollback plan 呢？"},
        {"TestFlight，", "TestFlight"},
        {"我现在在，在开车，嗯，前方两百米，右转，进入华山路。我们，晚点，再聊这个方案，", "我现在在开车，我们晚点再聊这个方案。"},
        {"我跟他说了，Please send me the report by Friday. 他还没回", "我跟他说了：Please send me the report by Friday. 他还没回。"},
        {"我在开车，嗯，前面两百米，右转就到你家了，", "我在开车，前面两百米右转就到你家了。"},
        {"那个 Cordly 的评题差不多做完了下周给大家看", "Cordly 的评测差不多做完了，下周给大家看。"},
  };
  return examples;
}

nlohmann::json DictationPrompt::cleanupBody(std::string_view model, bool polish, std::string_view text,
                                            std::string_view before, const std::vector<std::string>& terms,
                                            std::string_view profile, const Situation& situation) {
  // A copy, so the sections appended below never change the cached prompt.
  std::string system = polish ? polishPrompt() : smartPrompt();
  if (!terms.empty()) {
    system += "\n\nThe user's personal vocabulary (names, terms they use often): " + joined(terms, ", ") +
              "\nIf a token in the input is phonetically close to one of these (even if the letters differ), "
              "replace it with the exact form above.";
  }
  if (!profile.empty()) {
    system +=
        "\n\nAbout the user (reference only — use it to recognize their people, projects and terms; never add it "
        "to the text):\n" +
        std::string(profile);
  }
  if (!situation.isEmpty()) {
    system +=
        "\n\nWhere the user is dictating (reference only — judge what each word means here; never repeat, answer "
        "or add any of it):\n" +
        situation.contextBlock();
  }
  // The last 500 characters before the cursor, trimmed; nothing is added when they are empty or
  // only white space.
  const std::string field = trimmedTail(before, 500);
  if (!field.empty()) {
    system +=
        "\n\nText already in the field before the cursor (reference only — use it to match names, terms and "
        "style; never repeat or continue it):\n<<<\n" +
        field + "\n>>>";
  }

  json messages = json::array();
  messages.push_back(message("system", system));
  // Only the editor ("smart") mode sends the few-shot pairs; polish sends just the system prompt
  // and the text.
  if (!polish) {
    for (const auto& example : fewShotExamples()) {
      messages.push_back(message("user", example.heard));
      messages.push_back(message("assistant", example.written));
    }
  }
  messages.push_back(message("user", text));

  const auto characters = static_cast<std::int64_t>(Text::graphemeCount(text));
  // Roughly three tokens a character, with a floor. A 100-character smart text gets max(300, 500)
  // = 500; a 400-character one gets 1200; in polish, 400 characters get max(1200, 1500) = 1500.
  const std::int64_t maxTokens = std::max<std::int64_t>(3 * characters, polish ? 1500 : 500);
  return adjustForModel(body(model, std::move(messages), polish ? 0.4 : 0.2, maxTokens));
}

nlohmann::json DictationPrompt::commandBody(std::string_view model, std::string_view instruction,
                                            const std::optional<std::string>& selection, std::string_view before) {
  std::string system = commandPrompt();
  const std::string field = trimmedTail(before, 500);
  if (!field.empty()) system += "\n\nText already in the field before the cursor (reference only):\n<<<\n" + field + "\n>>>";

  std::string user = "Instruction: " + std::string(instruction);
  // An empty selection still produces the "Selected text" block; only an absent one asks for new
  // text.
  if (selection) {
    user += "\n\nSelected text:\n<<<\n" + *selection + "\n>>>";
  } else {
    user += "\n\n(No text selected — write the text the instruction asks for.)";
  }
  // A fixed 1500-token limit, whatever the instruction or selection length.
  return adjustForModel(body(model, json::array({message("system", system), message("user", user)}), 0.3, 1500));
}

nlohmann::json DictationPrompt::translateBody(std::string_view model, std::string_view text, std::string_view target) {
  json messages = json::array({message("system", translatePrompt(target)), message("user", text)});
  return adjustForModel(body(model, std::move(messages), 0.2, 1500));
}

nlohmann::json DictationPrompt::chatBody(std::string_view model, std::string_view prompt, std::int64_t maxTokens) {
  // maxTokens is passed through unchanged, apart from what adjustForModel adds.
  return adjustForModel(body(model, json::array({message("user", prompt)}), 0.2, maxTokens));
}

nlohmann::json DictationPrompt::adjustForModel(nlohmann::json body) {
  // A body that is not an object comes back unchanged, and a missing or non-string model matches
  // no family, so it is returned as it came.
  if (!body.is_object()) return body;
  std::string model;
  if (auto it = body.find("model"); it != body.end() && it->is_string()) {
    model = Text::lowercased(it->get_ref<const std::string&>());
  }
  // Substring tests on the lower-cased name, tried in the order below; only the first matching
  // branch applies, so a name containing both "claude" and "haiku" never reaches the sonnet
  // branch.
  const auto has = [&model](std::string_view word) { return model.find(word) != std::string::npos; };

  if (has("gpt-oss")) {
    // Reasoning tokens count against the limit: leave room for them.
    std::int64_t limit = 500;
    if (auto it = body.find("max_tokens"); it != body.end() && it->is_number_integer()) {
      if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        // An unsigned value above the int64 maximum is clamped to that maximum.
        limit = value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                    ? std::numeric_limits<std::int64_t>::max()
                    : static_cast<std::int64_t>(value);
      } else {
        limit = it->get<std::int64_t>();
      }
    }
    // The ceiling keeps the added 1000 from overflowing: a limit of 500 becomes 1500, and anything
    // above the ceiling becomes the int64 maximum.
    const std::int64_t ceiling = std::numeric_limits<std::int64_t>::max() - 1000;
    body["reasoning_effort"] = "low";
    body["max_tokens"] = limit > ceiling ? std::numeric_limits<std::int64_t>::max() : limit + 1000;
  } else if (has("glm")) {
    body["chat_template_kwargs"] = json{{"enable_thinking", false}};
  } else if (has("deepseek")) {
    body["thinking"] = json{{"type", "disabled"}};
  } else if (has("claude") && has("haiku")) {
    body["thinking"] = json{{"type", "disabled"}};
    body.erase("temperature");
  } else if (has("claude") && has("sonnet")) {
    // Sonnet names get the "between_tools" thinking type and lose the temperature.
    body["thinking"] = json{{"type", "between_tools"}};
    body.erase("temperature");
  } else if (has("claude")) {
    body.erase("temperature");
  } else if (has("gemini")) {
    // Gemini names get minimal reasoning effort, and the temperature is removed.
    body["reasoning_effort"] = "minimal";
    body.erase("temperature");
  }
  return body;
}

}  // namespace sayloom
