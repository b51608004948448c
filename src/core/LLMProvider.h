#pragma once
// Built-in language-model vendors for the cleanup alone: base URL, default
// model, the models a picker offers and the page where the user gets a key.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sayloom {

struct LLMProvider {
  struct Model {
    std::string id;    // sent in requests
    std::string name;  // shown
    bool operator==(const Model&) const = default;
  };

  std::string id;
  std::string name;
  std::string baseURL;
  std::string model;  // the default model
  std::string keyURL;
  std::vector<Model> models;  // empty when only the default is offered

  static const LLMProvider& cloudflare();  // base URL with the "ACCOUNT_ID" placeholder
  static const LLMProvider& claude();
  static const LLMProvider& deepSeek();
  static const LLMProvider& gemini();
  // cloudflare, claude, deepSeek, gemini.
  static const std::vector<LLMProvider>& all();

  // Where this provider's key is kept; the Cloudflare token doubles as the
  // Cloudflare provider's key.
  std::string keyAccount() const;
  // The built-in provider a cleanup base URL belongs to ("/" at either end
  // ignored); any account or Worker address ending in "/ai/v1" is Cloudflare.
  static std::optional<LLMProvider> provider(std::string_view baseURL);

  bool operator==(const LLMProvider&) const = default;
};

}  // namespace sayloom
