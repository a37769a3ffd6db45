\name{report}
\alias{report}
\alias{report.normscan_result}
\alias{print.normscan_result}
\title{The HTML report of a result}
\usage{report(result, file, ...)
\method{print}{normscan_result}(x, ...)}
\arguments{
\item{result}{A result of genorm, normfinder, bestkeeper, deltact or rank_all.}
\item{file}{The file written.}
\item{...}{Not used.}
\item{x}{A result.}
}
\description{Writes the report (one self-contained page with the plots), as the command's --report does.}
\value{The file name, invisibly.}
\examples{
ct <- read_table(system.file("extdata", "reference_genes_ct.csv", package = "normscan"))
file <- tempfile(fileext = ".html")
report(genorm(ct, top = 3, threads = 1), file)
unlink(file)
}
