// The update notice's mount point; it shows nothing yet.
export function UpdateNotice() {
  return null;
}
