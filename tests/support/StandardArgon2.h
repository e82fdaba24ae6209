#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// A standard Argon2 library (Debian's python3-argon2, argon2-cffi) run beside the tests, to check that
// the server's password records are the ones other tools make and read.
//
// StandardArgon2Record: the record that library's PasswordHasher makes of the text (its own default
// cost), of the variant "ID", "I" or "D"; "" when the library could not be run.
// StandardArgon2Verifies: whether that library verifies the text against the record.
namespace standard_argon2 {

inline std::string RunPython(const std::string& program, const std::string& text, const std::string& extra) {
    ::setenv("BDS_ARGON2_TEXT", text.c_str(), 1);
    ::setenv("BDS_ARGON2_EXTRA", extra.c_str(), 1);
    FILE* p = ::popen(("/usr/bin/python3 -c '" + program + "'").c_str(), "r");
    if (!p) return "";
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
        out.append(buffer, n);
    const int status = ::pclose(p);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return status == 0 ? out : "";
}

} // namespace standard_argon2

inline std::string StandardArgon2Record(const std::string& text, const std::string& variant = "ID") {
    return standard_argon2::RunPython(
        "import os, argon2\n"
        "h = argon2.PasswordHasher(type=getattr(argon2.Type, os.environ[\"BDS_ARGON2_EXTRA\"]))\n"
        "print(h.hash(os.environ[\"BDS_ARGON2_TEXT\"]))\n",
        text, variant);
}

inline bool StandardArgon2Verifies(const std::string& record, const std::string& text) {
    return standard_argon2::RunPython("import os, argon2\n"
                                      "try:\n"
                                      "    argon2.PasswordHasher().verify(os.environ[\"BDS_ARGON2_EXTRA\"], "
                                      "os.environ[\"BDS_ARGON2_TEXT\"])\n"
                                      "    print(\"yes\")\n"
                                      "except argon2.exceptions.VerificationError:\n"
                                      "    print(\"no\")\n",
                                      text, record) == "yes";
}
