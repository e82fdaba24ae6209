// brenmoorPasswordHash: reads client hashes, one per line of standard input, and writes for each the
// Argon2id record that the users table keeps (the same code and cost as the server's login). The
// user scripts call it; it reaches no database and reads no settings.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "services/Auth.PasswordHash.h"

int main(int argc, char** argv) {
    if (argc != 1) {
        std::cerr << "usage: " << argv[0] << " < hashes (one per line) > records (one per line)\n";
        return 2;
    }
    try {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::cout << MakePasswordRecord(line) << '\n' << std::flush;
        }
    } catch (const std::exception& e) {
        std::cerr << argv[0] << ": " << e.what() << '\n';
        return 1;
    }
    return std::cin.bad() ? 1 : 0;
}
