import { invoke } from './bridge';

/** One open file of the key-value store plug-in. */
export class KeyValueStore {
  private constructor(private readonly rid: number) {}

  static async load(path: string): Promise<KeyValueStore> {
    return new KeyValueStore(await invoke<number>('plugin:store|load', { path }));
  }

  /** The stored value, or undefined when the key is absent. */
  async get<T>(key: string): Promise<T | undefined> {
    const [value, exists] = await invoke<[T, boolean]>('plugin:store|get', { rid: this.rid, key });
    return exists ? value : undefined;
  }

  async set(key: string, value: unknown): Promise<void> {
    await invoke('plugin:store|set', { rid: this.rid, key, value });
  }

  async delete(key: string): Promise<void> {
    await invoke('plugin:store|delete', { rid: this.rid, key });
  }
}
