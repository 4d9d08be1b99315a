/*
 * Runs orvu_doc::run on the arguments after the program name.
 */
#include "tools/orvu_doc/orvu_doc.hpp"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return orvu_doc::run(args, std::cout, std::cerr);
}
