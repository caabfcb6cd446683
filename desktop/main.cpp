#include "desktop/startup.hpp"

int main(int argc, char** argv) { return tarvo::desktop::run_desktop_app(argc, argv); }
