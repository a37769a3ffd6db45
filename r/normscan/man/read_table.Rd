\name{read_table}
\alias{read_table}

\title{Reads a table file as the commands read it}
\usage{read_table(path, sep = c("auto", "tab", "comma", "semicolon"), skip = 0, id_column = FALSE,
           samples_in_rows = FALSE, decimal_comma = FALSE, scale = c("ct", "linear"))}
\arguments{
\item{path}{The table file.}
\item{sep}{The separator; "auto" detects it from the header line.}
\item{skip}{Lines skipped before anything else.}
\item{id_column}{The second column is an id to ignore.}
\item{samples_in_rows}{One line per sample, one column per gene.}
\item{decimal_comma}{Values written 19,0020131.}
\item{scale}{"ct" or "linear": on the linear scale a value of 0 or below drops its gene.}
}
\description{Reads a tab-, comma- or semicolon-separated table: a header line of sample names, then one line per gene, its name first.}
\value{A numeric matrix, genes x samples, of the genes kept; its attribute "dropped" is a data frame of the genes left out (gene, line, reason, duplicate_of).}
\examples{
ct <- read_table(system.file("extdata", "reference_genes_ct.csv", package = "normscan"))
dim(ct)
attr(ct, "dropped")
}
