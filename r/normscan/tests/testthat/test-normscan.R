groups6 <- rep(c("control", "treated"), each = 6)

test_that("every measure gives the command's values on the bundled table", {
  path <- system.file("extdata", "reference_genes_ct.csv", package = "normscan")
  ct <- read_table(path)
  cases <- list(
    list(genorm(ct, k = c(1, 3), top = 5), c("genorm", path, "-k", "1-3", "--top", "5")),
    list(normfinder(ct, groups = groups6, k = c(1, 2), top = 5),
         c("normfinder", path, "-k", "1-2", "--top", "5", "--groups", "000000111111")),
    list(bestkeeper(ct, k = c(1, 2), top = 5), c("bestkeeper", path, "-k", "1-2", "--top", "5")),
    list(deltact(ct, k = c(1, 2), top = 5), c("deltact", path, "-k", "1-2", "--top", "5")))
  for (case in cases) {
    expect_equal(case[[1]]$best[c("k", "rank", "genes", "stability")],
                 best_of(command_json(case[[2]])), tolerance = 0)
  }
})

test_that("the tables of /work/shared/data give the command's values", {
  folder <- Sys.getenv("NORMSCAN_DATA", "/work/shared/data")
  files <- file.path(folder, c("ctrlGene_FIBct.tsv", "normqpcr_taqman.tsv"))
  skip_if_not(all(file.exists(files)), "the shared tables are not here")
  for (path in files) {
    # The TaqMan card has planted outliers (Ct 1, 10, 30): the command warns too.
    r <- suppressWarnings(genorm(path, k = c(1, 2), top = 10))
    expect_equal(r$best[c("k", "rank", "genes", "stability")],
                 best_of(command_json(c("genorm", path, "-k", "1-2", "--top", "10"))),
                 tolerance = 0)
    doc <- command_json(c("genorm", path))
    expect_equal(r$genorm$v, vapply(doc$genorm$steps, function(s)
      if (is.null(s$v)) NA_real_ else s$v, 0), tolerance = 0)
  }
})

test_that("a random table with missing values matches the command, whatever the threads", {
  set.seed(25)
  x <- matrix(round(rnorm(14 * 9, 22, 1.5), 3), 14, 9,
              dimnames = list(paste0("g", 1:14), paste0("s", 1:9)))
  x[3, 4] <- NA
  path <- tempfile(fileext = ".tsv")
  on.exit(unlink(path))
  utils::write.table(cbind(gene = rownames(x), as.data.frame(x)), path, sep = "\t",
                     quote = FALSE, row.names = FALSE, na = "")
  one <- genorm(x, k = c(1, 3), top = 20, threads = 1)
  many <- genorm(x, k = c(1, 3), top = 20, threads = 3)
  expect_identical(one$best, many$best)
  expect_false("g3" %in% one$best$genes[one$best$k == 1])
  expect_equal(one$best[c("k", "rank", "genes", "stability")],
               best_of(command_json(c("genorm", path, "-k", "1-3", "--top", "20"))),
               tolerance = 0)
})

test_that("matrix, data frame, samples in rows and SummarizedExperiment agree", {
  ct <- example_table()
  groups <- groups6
  reference <- normfinder(ct, groups = groups, k = c(1, 2))$best
  expect_identical(normfinder(as.data.frame(ct), groups = groups, k = c(1, 2))$best, reference)
  expect_identical(normfinder(t(ct), groups = groups, k = c(1, 2), samples_in_rows = TRUE)$best,
                   reference)
  skip_if_not_installed("SummarizedExperiment")
  se <- SummarizedExperiment::SummarizedExperiment(
    assays = list(ct = ct), colData = S4Vectors::DataFrame(condition = groups))
  expect_identical(normfinder(se, groups = "condition", assay = "ct", k = c(1, 2))$best,
                   reference)
})

test_that("the result holds every part and prints the terminal table", {
  ct <- example_table()
  r <- rank_all(ct, groups = groups6, top = 3)
  expect_setequal(names(r$agreement), "1")
  expect_equal(unname(diag(r$agreement[["1"]])), rep(1, 4))
  expect_true(all(c("genorm", "normfinder", "bestkeeper", "deltact", "combined") %in% names(r)))
  expect_output(print(genorm(ct, top = 3)), "HPRT1")
  file <- tempfile(fileext = ".html")
  on.exit(unlink(file))
  report(genorm(ct, k = 2, top = 3), file)
  expect_match(paste(readLines(file, warn = FALSE), collapse = "\n"), "<html")
})

test_that("errors are R conditions with the command's message", {
  ct <- example_table()
  expect_error(genorm(ct[1, , drop = FALSE]), "at least 2")
  expect_error(genorm(ct, k = 0), "k:")
  expect_error(normfinder(ct, groups = c("a", "b")), "2 given for 12 samples")
  expect_error(read_table(tempfile()), "No such file")
  expect_error(genorm(data.frame(a = c("x", "y"))), "not numeric")
  expect_warning(normfinder(ct, estimator = "default"), "deprecated")
})

test_that("an interrupt stops a long run", {
  skip_on_cran()
  skip_on_os("windows")
  # SIGINT, as Ctrl-C sends it, a second into a run of minutes: the
  # library's observer sees it on R's main thread and the run stops with
  # R's interrupt condition.
  set.seed(1)
  x <- matrix(rnorm(90 * 12, 20), 90, 12)
  pid <- Sys.getpid()
  killer <- parallel::mcparallel({
    Sys.sleep(1)
    tools::pskill(pid, tools::SIGINT)
  })
  on.exit(parallel::mccollect(killer))
  started <- Sys.time()
  got <- tryCatch(genorm(x, k = 6, top = 5, threads = 2), interrupt = function(e) "interrupt")
  expect_identical(got, "interrupt")
  expect_lt(as.numeric(difftime(Sys.time(), started, units = "secs")), 30)
})

test_that("a table file gives the command's JSON, its dropped genes too", {
  path <- system.file("extdata", "reference_genes_ct.csv", package = "normscan")
  r <- genorm(path, k = c(1, 2), top = 3)
  out <- system2(normscan_binary(), c("genorm", path, "-k", "1-2", "--top", "3", "--format", "json"),
                 stdout = TRUE, stderr = FALSE)
  # The version line names the build (its git description) and may differ.
  strip <- function(x) sub("\"normscan\":\"[^\"]*\"", "", x)
  expect_identical(strip(sub("\n$", "", r$json)), strip(paste(out, collapse = "\n")))
  expect_identical(r$dropped$gene, "HMBS")
})
