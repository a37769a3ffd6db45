library(testthat)
library(normscan)
test_check("normscan")
