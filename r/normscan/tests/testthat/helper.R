# The command's JSON of the same study, as the values to match: the program
# named by NORMSCAN_BINARY, or normscan on the PATH.
normscan_binary <- function() {
  binary <- Sys.getenv("NORMSCAN_BINARY", Sys.which("normscan"))
  if (!nzchar(binary) || !file.exists(binary)) skip("the normscan program is not available")
  binary
}

command_json <- function(args) {
  out <- system2(normscan_binary(), c(args, "--format", "json"), stdout = TRUE, stderr = FALSE)
  jsonlite::fromJSON(paste(out, collapse = "\n"), simplifyVector = FALSE)
}

# The N best of a JSON document as k, rank, genes and stability.
best_of <- function(doc) {
  data.frame(k = vapply(doc$results, function(r) as.integer(r$k), integer(1)),
             rank = vapply(doc$results, function(r) as.integer(r$rank), integer(1)),
             genes = vapply(doc$results, function(r) paste(unlist(r$genes), collapse = " + "), ""),
             stability = vapply(doc$results, function(r) as.numeric(r$stability), 0))
}

example_table <- function() {
  read_table(system.file("extdata", "reference_genes_ct.csv", package = "normscan"))
}
