#pragma once
// "box-sim make-fixtures DIR": flash images and sample update files made by
// our own code, for tests, the demo and users.
#include <string>

namespace upg::sim {

bool MakeFixtures(const std::string& dir, std::string& error);

}  // namespace upg::sim
