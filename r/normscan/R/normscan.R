# The R functions of normscan: inputs made into the library's table, the
# study run by the C++ core, and its JSON and tab-separated text (the very
# texts the commands write) made into data frames.

.measures <- c("genorm", "normfinder", "bestkeeper", "deltact")
.separators <- c(auto = 0L, tab = 9L, comma = 44L, semicolon = 59L)

.read_bytes <- function(path) {
  if (!is.character(path) || length(path) != 1L) stop("path: one file name")
  if (!file.exists(path)) stop(path, ": No such file or directory", call. = FALSE)
  if (dir.exists(path)) stop(path, ": not a regular file", call. = FALSE)
  readBin(path, "raw", n = file.info(path)$size)
}

.read <- function(path, sep, skip, id_column, samples_in_rows, decimal_comma, scale) {
  sep <- match.arg(sep, names(.separators))
  if (!is.numeric(skip) || length(skip) != 1L || skip < 0) stop("skip: 0 or more")
  .ns_read_table(.read_bytes(path), path, .separators[[sep]], as.integer(skip),
                 isTRUE(id_column), isTRUE(samples_in_rows), isTRUE(decimal_comma), scale)
}


read_table <- function(path, sep = c("auto", "tab", "comma", "semicolon"), skip = 0,
                       id_column = FALSE, samples_in_rows = FALSE, decimal_comma = FALSE,
                       scale = c("ct", "linear")) {
  scale <- match.arg(scale)
  t <- .read(path, match.arg(sep), skip, id_column, samples_in_rows, decimal_comma, scale)
  values <- t$values
  dimnames(values) <- list(t$genes, t$samples)
  attr(values, "dropped") <- t$dropped
  values
}

.is_se <- function(x) methods::is(x, "SummarizedExperiment")

# The genes x samples matrix of any input, its file name ("" for data in
# memory) and the groups' labels.
.table <- function(x, groups, samples_in_rows, assay, scale) {
  file <- ""
  bytes <- NULL
  if (.is_se(x)) {
    if (!requireNamespace("SummarizedExperiment", quietly = TRUE)) {
      stop("a SummarizedExperiment needs the package SummarizedExperiment")
    }
    if (is.character(groups) && length(groups) == 1L) {
      cd <- SummarizedExperiment::colData(x)
      if (!groups %in% colnames(cd)) stop("groups: no column ", groups, " in colData")
      groups <- cd[[groups]]
    }
    values <- SummarizedExperiment::assay(x, if (is.null(assay)) 1L else assay)
    values <- as.matrix(values)
    if (is.null(rownames(values))) rownames(values) <- rownames(x)
    if (is.null(colnames(values))) colnames(values) <- colnames(x)
  } else if (!is.null(assay)) {
    stop("assay is for a SummarizedExperiment")
  } else if (is.character(x) && length(x) == 1L) {
    # Read here for its errors and names; the run reads the same bytes
    # again, as the commands do, so its JSON lists the genes dropped.
    t <- .read(x, "auto", 0, FALSE, samples_in_rows, FALSE, scale)
    values <- t$values
    dimnames(values) <- list(t$genes, t$samples)
    file <- x
    bytes <- .read_bytes(x)
  } else {
    if (is.data.frame(x)) {
      bad <- !vapply(x, is.numeric, logical(1))
      if (any(bad)) {
        stop("column ", names(x)[bad][1], " is not numeric: the values must be numbers (NA ",
             "for a missing value) and the gene names the row names")
      }
      x <- as.matrix(x)
    }
    if (!is.matrix(x) || !is.numeric(x)) stop("x: a numeric matrix, a data frame, a ",
                                              "SummarizedExperiment or a file name")
    values <- if (isTRUE(samples_in_rows)) t(x) else x
    storage.mode(values) <- "double"
  }
  if (is.null(rownames(values))) rownames(values) <- paste0("gene", seq_len(nrow(values)))
  if (is.null(colnames(values))) colnames(values) <- paste0("sample", seq_len(ncol(values)))
  if (!is.null(groups)) {
    if (is.character(groups) && length(groups) == 1L && length(groups) != ncol(values)) {
      groups <- strsplit(groups, "")[[1]]
    }
    if (anyNA(groups)) stop("groups: a label for every sample (NA given)")
    groups <- as.character(groups)
  }
  list(values = values, file = file, bytes = bytes, groups = groups,
       layout = c(0L, 0L, 0L, as.integer(isTRUE(samples_in_rows)), 0L))
}

.sizes <- function(k) {
  if (!is.numeric(k) || length(k) < 1L || length(k) > 2L || anyNA(k) || any(k < 1) ||
      any(k != round(k))) {
    stop("k: a size or a range c(from, to) of sizes from 1")
  }
  k <- as.integer(k)
  if (length(k) == 1L) k <- c(k, k)
  if (k[1] > k[2]) stop("k: from must not be above to")
  k
}

.threads <- function(threads) {
  if (is.null(threads)) return(0L)
  if (!is.numeric(threads) || length(threads) != 1L || is.na(threads) || threads < 1) {
    stop("threads: 1 or more (NULL: every core)")
  }
  as.integer(threads)
}

.study <- function(measure, x, groups = NULL, k = 1, top = 10, scale = "ct", fast = FALSE,
                   threads = NULL, estimator = "", v_cutoff = 0.15, sd_limit = 1,
                   exclude_inconsistent = FALSE, memory = 0, samples_in_rows = FALSE,
                   assay = NULL, all = FALSE) {
  k <- .sizes(k)
  if (!is.numeric(top) || length(top) != 1L || is.na(top) || top < 1 || top > 1e7) {
    stop("top: 1 to 10000000")
  }
  table <- .table(x, groups, samples_in_rows, assay, scale)
  run <- function(singles) {
    .ns_run(rownames(table$values), colnames(table$values), table$values, table$bytes,
            table$layout, table$groups,
            table$file, measure, all, scale, k[1], k[2], as.numeric(top), isTRUE(fast),
            estimator, as.numeric(v_cutoff), as.numeric(sd_limit), isTRUE(exclude_inconsistent),
            .threads(threads), as.numeric(memory), singles)
  }
  study <- run(FALSE)
  for (w in .ns_warnings(study)) warning(w, call. = FALSE)
  .result(study, complete = k[1] == 1L, rerun = function() run(TRUE))
}

.number <- function(x) if (is.null(x)) NA_real_ else as.numeric(x)
.names <- function(x) paste(unlist(x), collapse = " + ")

.result <- function(study, complete, rerun) {
  json <- .ns_text(study, "json")
  doc <- jsonlite::fromJSON(json, simplifyVector = FALSE)
  out <- list(measure = doc$command, scale = doc$scale)
  # The N best: the numbers of the tab-separated text, the names of the JSON.
  tsv <- .ns_text(study, "tsv")
  best <- utils::read.delim(text = tsv, sep = "\t", quote = "", na.strings = "NA",
                            colClasses = "character", check.names = FALSE)
  results <- doc$results
  if (nrow(best) != length(results)) stop("the rows of the text and the JSON disagree")
  best <- best[, setdiff(names(best), c("k", "rank", "gene", "genes")), drop = FALSE]
  for (column in names(best)) {
    if (column %in% c("note", "inconsistent")) {
      best[[column]][is.na(best[[column]])] <- ""
    } else {
      best[[column]] <- as.numeric(best[[column]])
    }
  }
  best <- cbind(data.frame(k = vapply(results, function(r) as.integer(r$k), integer(1)),
                           rank = vapply(results, function(r) as.integer(r$rank), integer(1)),
                           genes = vapply(results, function(r) .names(r$genes), ""),
                           stringsAsFactors = FALSE), best)
  out$best <- best
  out$dropped <- if (length(doc$table$dropped)) {
    data.frame(gene = vapply(doc$table$dropped, function(d) d$gene, ""),
               line = vapply(doc$table$dropped, function(d) as.integer(d$line), integer(1)),
               reason = vapply(doc$table$dropped, function(d) d$reason, ""),
               stringsAsFactors = FALSE)
  } else {
    data.frame(gene = character(), line = integer(), reason = character())
  }
  if (!is.null(doc$genorm)) {
    steps <- doc$genorm$steps
    out$genorm <- data.frame(
      genes_left = vapply(steps, function(s) as.integer(s$genes_left), integer(1)),
      mean_m = vapply(steps, function(s) .number(s$mean_m), 0),
      removed = vapply(steps, function(s) .names(s$removed), ""),
      v = vapply(steps, function(s) .number(s$v), 0), stringsAsFactors = FALSE)
    out$genorm_optimal <- if (is.null(doc$genorm$optimal_number)) NA_integer_ else
      as.integer(doc$genorm$optimal_number)
  }
  if (!is.null(doc$normfinder)) {
    genes <- doc$normfinder$genes
    frame <- data.frame(gene = vapply(genes, function(g) g$gene, ""),
                        stability = vapply(genes, function(g) .number(g$stability), 0),
                        intragroup = vapply(genes, function(g) .number(g$intragroup), 0),
                        stringsAsFactors = FALSE)
    labels <- vapply(doc$groups, function(g) g$label, "")
    for (i in seq_along(labels)) {
      frame[[paste0("intergroup[", labels[i], "]")]] <-
        vapply(genes, function(g) .number(g$intergroup[[i]]), 0)
    }
    out$normfinder <- frame
    out$normfinder_estimator <- doc$normfinder$estimator
  }
  if (!is.null(doc$bestkeeper)) {
    genes <- doc$bestkeeper$genes
    columns <- setdiff(unique(unlist(lapply(genes, names))), "gene")
    frame <- data.frame(gene = vapply(genes, function(g) g$gene, ""), stringsAsFactors = FALSE)
    for (column in columns) {
      values <- lapply(genes, function(g) g[[column]])
      frame[[column]] <- if (column == "inconsistent") {
        vapply(values, function(v) isTRUE(v), logical(1))
      } else {
        vapply(values, .number, 0)
      }
    }
    out$bestkeeper <- frame
    out$bestkeeper_index_genes <- unlist(doc$bestkeeper$index_genes)
  }
  if (!is.null(doc$deltact)) {
    genes <- doc$deltact$genes
    out$deltact <- data.frame(gene = vapply(genes, function(g) g$gene, ""),
                              mean_sd = vapply(genes, function(g) .number(g$mean_sd), 0),
                              stringsAsFactors = FALSE)
  }
  if (!is.null(doc$combined)) {
    genes <- doc$combined$genes
    frame <- data.frame(
      k = vapply(genes, function(g) as.integer(g$k), integer(1)),
      genes = vapply(genes, function(g) .names(if (is.null(g$gene)) g$genes else g$gene), ""),
      stringsAsFactors = FALSE)
    for (m in .measures) frame[[m]] <- vapply(genes, function(g) .number(g$ranks[[m]]), 0)
    frame$combined <- vapply(genes, function(g) .number(g$combined), 0)
    out$combined <- frame
    agreement <- doc$combined$agreement
    out$agreement <- lapply(stats_sizes <- sort(unique(vapply(agreement, function(a)
      as.integer(a$k), integer(1)))), function(size) {
        m <- diag(length(.measures))
        dimnames(m) <- list(.measures, .measures)
        for (a in agreement) {
          if (a$k == size) {
            pair <- unlist(a$measures)
            m[pair[1], pair[2]] <- m[pair[2], pair[1]] <- .number(a$rho)
          }
        }
        m
      })
    names(out$agreement) <- stats_sizes
  }
  out$combinations <- stats::setNames(
    vapply(doc$combinations, function(c) as.numeric(c$count), 0),
    vapply(doc$combinations, function(c) as.character(c$k), ""))
  out$json <- json
  attr(out, "study") <- study
  attr(out, "complete") <- complete
  attr(out, "rerun") <- rerun
  class(out) <- "normscan_result"
  out
}


print.normscan_result <- function(x, ...) {
  cat(.ns_text(attr(x, "study"), "table"))
  invisible(x)
}


report <- function(result, file, ...) UseMethod("report")


report.normscan_result <- function(result, file, ...) {
  study <- if (isTRUE(attr(result, "complete"))) attr(result, "study") else attr(result, "rerun")()
  html <- .ns_report(study, paste("R: normscan", result$measure))
  temporary <- file.path(dirname(file), paste0(".", basename(file), ".part"))
  con <- file(temporary, "wb")
  writeBin(charToRaw(enc2utf8(html)), con)
  close(con)
  if (!file.rename(temporary, file)) stop(file, ": cannot be written")
  invisible(file)
}


genorm <- function(x, k = 1, top = 10, scale = c("ct", "linear"), fast = FALSE, threads = NULL,
                   v_cutoff = 0.15, samples_in_rows = FALSE, assay = NULL, memory = 0) {
  .study("genorm", x, NULL, k, top, match.arg(scale), fast, threads, "", v_cutoff,
         samples_in_rows = samples_in_rows, assay = assay, memory = memory)
}


normfinder <- function(x, groups = NULL, estimator = c("published", "service", "default"), k = 1,
                       top = 10, scale = c("ct", "linear"), fast = FALSE, threads = NULL,
                       samples_in_rows = FALSE, assay = NULL, memory = 0) {
  estimator <- match.arg(estimator)
  if (estimator == "default") {
    warning("estimator = \"default\" is the deprecated name of \"service\"", call. = FALSE)
  }
  # The published estimator where it can run (the library's default), the
  # service interface's for larger sizes.
  if (estimator == "published") estimator <- ""
  .study("normfinder", x, groups, k, top, match.arg(scale), fast, threads, estimator,
         samples_in_rows = samples_in_rows, assay = assay, memory = memory)
}


bestkeeper <- function(x, k = 1, top = 10, scale = c("ct", "linear"), fast = FALSE,
                       threads = NULL, sd_limit = 1, exclude_inconsistent = FALSE,
                       samples_in_rows = FALSE, assay = NULL, memory = 0) {
  .study("bestkeeper", x, NULL, k, top, match.arg(scale), fast, threads, "", sd_limit = sd_limit,
         exclude_inconsistent = exclude_inconsistent, samples_in_rows = samples_in_rows,
         assay = assay, memory = memory)
}


deltact <- function(x, k = 1, top = 10, scale = c("ct", "linear"), fast = FALSE, threads = NULL,
                    samples_in_rows = FALSE, assay = NULL, memory = 0) {
  .study("deltact", x, NULL, k, top, match.arg(scale), fast, threads, "",
         samples_in_rows = samples_in_rows, assay = assay, memory = memory)
}


rank_all <- function(x, groups = NULL, k = 1, top = 10, scale = c("ct", "linear"), fast = FALSE,
                     threads = NULL, v_cutoff = 0.15, sd_limit = 1, exclude_inconsistent = FALSE,
                     samples_in_rows = FALSE, assay = NULL, memory = 0) {
  .study("genorm", x, groups, k, top, match.arg(scale), fast, threads, "", v_cutoff, sd_limit,
         exclude_inconsistent, memory, samples_in_rows, assay, all = TRUE)
}
