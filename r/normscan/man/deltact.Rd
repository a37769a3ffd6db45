\name{deltact}
\alias{deltact}

\title{The comparative delta-Ct method}
\usage{deltact(x, k = 1, top = 10, scale = c("ct", "linear"), fast = FALSE, threads = NULL,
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
}
\description{Scores every gene or combination with the mean standard deviation of its delta-Ct values.}
\value{A \code{normscan_result}: a list of data frames (\code{best}: the N best per size with \code{k}, \code{rank}, \code{genes} and their values; the measure's own tables), its JSON in \code{json}; printing it shows the terminal table of the command. Missing values (\code{NA}) drop their gene, as the commands do; errors are R conditions with the command's message.}
\examples{
ct <- read_table(system.file("extdata", "reference_genes_ct.csv", package = "normscan"))
deltact(ct, top = 3, threads = 1)$deltact
}
