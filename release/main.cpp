/*
 * Hands the arguments after the program name to ReleaseTool and exits with its result.
 */
#include <iostream>
#include <string>
#include <vector>

#include "release/ReleaseTool.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return ReleaseTool::run(arguments, std::cout, std::cerr);
}
