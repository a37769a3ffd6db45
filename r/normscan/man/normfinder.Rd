\name{normfinder}
\alias{normfinder}

\title{NormFinder: intra- and intergroup variation}
\usage{normfinder(x, groups = NULL, estimator = c("published", "service", "default"), k = 1,
           top = 10, scale = c("ct", "linear"), fast = FALSE, threads = NULL,
           samples_in_rows = FALSE, assay = NULL, memory = 0)}
\arguments{
\item{x}{A numeric matrix or data frame (genes in rows, samples in columns), a \code{SummarizedExperiment}, or the name of a table file.}
\item{k}{A size, or \code{c(from, to)}: every combination of that many genes is scored.}
\item{top}{The number of best genes or combinations kept per size.}
\item{scale}{\code{"ct"} (Ct values, log2 already) or \code{"linear"} quantities.}
\item{fast}{Scores from moments computed once per run, in double precision.}
\item{threads}{The number of threads; \code{NULL} uses every core. The results do not depend on it.}
\item{samples_in_rows}{\code{TRUE} when \code{x} holds one row per sample.}
\item{assay}{The assay of a \code{SummarizedExperiment} (name or number; the first by default).}
\item{memory}{The batch budget in MB; 0 uses the memory available.}
\item{groups}{The group of each sample (a vector, one label per sample, or one string of one character per sample), or for a \code{SummarizedExperiment} the name of a \code{colData} column; \code{NULL}: one group.}
\item{estimator}{\code{"published"} (the library's default: the published estimator where it can run) or \code{"service"} (the service interface's); \code{"default"} is the deprecated name of \code{"service"}.}
}
\description{Scores every gene or combination with NormFinder's stability; \code{normfinder} of the result holds each gene's intragroup and intergroup components.}
\value{A \code{normscan_result}: a list of data frames (\code{best}: the N best per size with \code{k}, \code{rank}, \code{genes} and their values; the measure's own tables), its JSON in \code{json}; printing it shows the terminal table of the command. Missing values (\code{NA}) drop their gene, as the commands do; errors are R conditions with the command's message.}
\examples{
ct <- read_table(system.file("extdata", "reference_genes_ct.csv", package = "normscan"))
result <- normfinder(ct, groups = rep(c("control", "treated"), each = 6), top = 3, threads = 1)
result$normfinder
}
