import type { Unlisten } from '../native/bridge';
import { onDragDrop } from '../native/platform';
import { fileExtension } from '../format';
import { acceptedExtensions } from '../presets';

class DropStore {
  isDragging = $state(false);
  droppedFile = $state<string | null>(null);
  droppedFiles = $state<string[]>([]);
  error = $state<string | null>(null);

  init(): Unlisten {
    return onDragDrop({
      onOver: () => {
        this.isDragging = true;
      },
      onLeave: () => {
        this.isDragging = false;
      },
      onDrop: (paths) => this.handleDrop(paths),
    });
  }

  handleDrop(paths: string[]): void {
    this.isDragging = false;
    this.error = null;
    if (paths.length === 0) return;
    const accepted = paths.filter((path) => acceptedExtensions.includes(fileExtension(path)));
    if (accepted.length === 0) {
      this.error = `Unsupported file type: .${fileExtension(paths[0])}. Accepted: ${acceptedExtensions.join(', ')}`;
    } else if (accepted.length === 1) {
      this.droppedFile = accepted[0];
      this.droppedFiles = [];
    } else {
      this.droppedFile = null;
      this.droppedFiles = accepted;
    }
  }

  consumeDroppedFile(): string | null {
    const path = this.droppedFile;
    this.droppedFile = null;
    return path;
  }

  consumeDroppedFiles(): string[] {
    const paths = [...this.droppedFiles];
    this.droppedFiles = [];
    return paths;
  }

  reset(): void {
    this.isDragging = false;
    this.droppedFile = null;
    this.droppedFiles = [];
    this.error = null;
  }
}

export const dropStore = new DropStore();
