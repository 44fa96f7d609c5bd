/*
 * Hands the process arguments to vorn::run() and returns its result.
 */
#include "app/app.hpp"

int main(int argc, char** argv) { return vorn::run(argc, argv); }
