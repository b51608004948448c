#pragma once
// The services the tool branches use, as installed by MCPTools::installBranches
// (internal to the MCP library).
#include "mcp/MCPTools.h"

namespace sayloom::MCPToolServices {

void set(MCPTools::Services services);  // empty members become the shared objects
SessionStore& history();
KnowledgeKeeper& knowledge();
NightlyReviewer& reviewer();
VocabularyDB& vocabulary();
RecordingSession& session();

// Trims spaces and tabs (not line breaks) from both ends.
bool isBlank(std::string_view text);
// Splits at every Unicode white space, dropping empty pieces.
std::vector<std::string> words(std::string_view text);

ToolResult waitForDictation(const MCPTools::Arguments& arguments, const CancelToken& token);

}  // namespace sayloom::MCPToolServices
