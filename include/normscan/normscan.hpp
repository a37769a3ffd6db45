// Public header of libnormscan (installed as <normscan/normscan.hpp>): the
// whole library call in one include.
#pragma once

#include <normscan/analyses.hpp>
#include <normscan/study.hpp>
#include <normscan/table.hpp>
#include <normscan/types.hpp>
#include <normscan/version.hpp>
