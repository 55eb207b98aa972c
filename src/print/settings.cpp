/*
 * Turns a print job and its target into plain print settings: A4 paper turned to the job's
 * orientation, margins converted from millimetres to points, at least one copy, the job's printer,
 * the file path, the title and the dialog flag.
 */
#include "print/settings.hpp"

#include "shell/text.hpp"

namespace quillora::print {

Result<PrintSettings> settings_for(const PrintJob& job, const PrintTarget& target, const PrinterLookup& printer) {
  PrintSettings out;
  out.orientation = job.landscape ? Orientation::landscape : Orientation::portrait;
  out.paper_width = job.landscape ? kA4Height : kA4Width;
  out.paper_height = job.landscape ? kA4Width : kA4Height;
  // Example: a 10 mm margin becomes about 28.35 points.
  out.top = job.margins[0] * kPointsPerMillimetre;
  out.right = job.margins[1] * kPointsPerMillimetre;
  out.bottom = job.margins[2] * kPointsPerMillimetre;
  out.left = job.margins[3] * kPointsPerMillimetre;
  // A job that asks for 0 copies prints one.
  out.copies = job.copies == 0 ? 1 : job.copies;
  out.collate = true;
  if (job.printer) {
    // The lookup is consulted only when the job names a printer: its failure is passed on as it
    // stands, and false gives the sentence with the name filled in.
    if (!printer) return printer.failure();
    if (!*printer) return fail(shell::format_sentence(kPrinterGone, *job.printer));
    out.printer = job.printer;
  }
  if (const auto* file = std::get_if<SaveToFile>(&target)) out.save_path = shell::path_text(file->path);
  out.title = job.title;
  out.show_dialog = std::holds_alternative<WithDialog>(target);
  out.show_progress = false;
  return out;
}

}  // namespace quillora::print
