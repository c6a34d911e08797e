import { checkArchMismatch, getNativeDownloadUrl } from '../native/commands';
import { siteLink } from '../config';

export const archDismissedKey = 'archMismatchDismissedAt';
const dayMs = 86_400_000;
const suppressionDays = 7;

class ArchNotice {
  url = $state('');
  compiledArch = $state('');
  nativeArch = $state('');

  /** Runs the architecture check once; the notice shows when `url` is set. */
  async checkArchitecture(): Promise<void> {
    try {
      const dismissedAt = localStorage.getItem(archDismissedKey);
      if (dismissedAt !== null) {
        const days = (Date.now() - parseInt(dismissedAt, 10)) / dayMs;
        if (days < suppressionDays) return;
      }
      const answer = await checkArchMismatch();
      if (!answer.mismatch) return;
      let url: string;
      try {
        url = await getNativeDownloadUrl();
      } catch {
        url = siteLink('/download/', 'arch-mismatch');
      }
      this.compiledArch = answer.compiledArch;
      this.nativeArch = answer.nativeArch;
      this.url = url;
    } catch {
      // The notice is a hint; without an answer it stays hidden.
    }
  }

  dismiss(): void {
    this.url = '';
    try {
      localStorage.setItem(archDismissedKey, String(Date.now()));
    } catch {
      // Without storage the notice comes back at the next start.
    }
  }
}

export const archNotice = new ArchNotice();
export const checkArchitecture = () => archNotice.checkArchitecture();
