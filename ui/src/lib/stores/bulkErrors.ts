/** What a failed row shows: the encrypted-file message for that code, else the native text. */
export function rowErrorText(error: string | null, t: (key: string) => string): string {
  if (error === null) return t('bulk.errorDetails');
  return error.includes('ENCRYPTED_PDF') ? t('app.encryptedNotSupported') : error;
}
