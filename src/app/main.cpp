#include "app/startup.hpp"

int main() { corvane::app::run(); }
