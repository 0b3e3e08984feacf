// The process entry of the desktop program.
#include <string>
#include <vector>

#include "desktop_host.hpp"

int main(int argc, char** argv) { return vexlo::app::run_desktop(std::vector<std::string>(argv, argv + argc)); }
