#pragma once
// The account's gameplay document: the options the launcher shows on its Fortnite
// tab and the bot options it synchronises. Every key is known and checked by type and
// range before it is stored.

#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace tavorin::account {

nlohmann::json default_gameplay();

// Applies every member of `changes` to `document` after checking it; on any bad
// member nothing is applied and the failure names it.
Status apply_gameplay(nlohmann::json& document, const nlohmann::json& changes);

}  // namespace tavorin::account
