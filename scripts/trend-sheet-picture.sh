#!/bin/sh
# The documentation's picture of the sheet "Динамика" as LibreOffice renders it: the workbook of the third
# morning of engine_trend_reader_tests (three runs of a changing search against the fixture site),
# printed to PDF by LibreOffice without its window, its last page (the sheet "Динамика") turned into PNG.
# Not run by the tests. Usage: scripts/trend-sheet-picture.sh [build dir] [picture]
set -eu
build=$(realpath "${1:-build}")
picture=$(realpath -m "${2:-docs/trend-sheet.png}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

QT_QPA_PLATFORM=offscreen VELMORA_CERT_DIR="$build" VELMORA_TREND_WORKBOOK_COPY="$work/trend.xlsx" \
    "$build/tests/scraper/engine_trend_reader_tests" >"$work/test.log" 2>&1 || {
    cat "$work/test.log" >&2
    exit 1
}
soffice "-env:UserInstallation=file://$work/profile" --headless --convert-to pdf --outdir "$work" \
    "$work/trend.xlsx" >/dev/null
pages=$(pdfinfo "$work/trend.pdf" | awk '/^Pages:/ { print $2 }')
pdftoppm -png -r 110 -f "$pages" -l "$pages" -singlefile "$work/trend.pdf" "$work/page"
mkdir -p "$(dirname "$picture")"
cp "$work/page.png" "$picture"
echo "$picture"
