// package_sources.cpp - compiles to nothing and is not built.
//
// The package's C++ sources live in the subsystem folders below this one
// (numeric, random, special, inference, fit) and are listed by Makevars;
// this file only marks src/ itself as holding compiled code for R's package
// tools, which look for sources at the top level.
